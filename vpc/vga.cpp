// The VGA's construction and its hookup to the bus. At power-on the chip holds the registers a
// VGA BIOS leaves for the 80 x 25 colour text mode, so the beam runs with a sane timing from the
// first instant; connecting claims the chip's port ranges (at 3Bxh and 3Dxh, as Miscellaneous
// Output decides) and the memory window, and offers the direct path to the video memory.

#include "vpc/vga.h"

namespace vpc {

namespace {

// The register values a VGA BIOS leaves at power-on: the 80 x 25 colour text mode. They give the
// beam a sane timing before the BIOS mode set reprograms the chip.
constexpr uint8_t kPowerOnMisc = 0x67;
constexpr VgaSequencer::Values kPowerOnSequencer{0x03, 0x00, 0x03, 0x00, 0x02};
constexpr VgaCrtc::Values kPowerOnCrtc{0x5F, 0x4F, 0x50, 0x82, 0x55, 0x81, 0xBF, 0x1F, 0x00,
                                       0x4F, 0x0D, 0x0E, 0x00, 0x00, 0x00, 0x00, 0x9C, 0x8E,
                                       0x8F, 0x28, 0x1F, 0x96, 0xB9, 0xA3, 0xFF};
constexpr VgaGraphicsController::Values kPowerOnGraphics{0x00, 0x00, 0x00, 0x00, 0x00,
                                                         0x10, 0x0E, 0x00, 0xFF};
constexpr VgaAttributeController::Values kPowerOnAttribute{
    0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x14, 0x07, 0x38, 0x39, 0x3A,
    0x3B, 0x3C, 0x3D, 0x3E, 0x3F, 0x0C, 0x00, 0x0F, 0x08, 0x00};

}  // namespace

Vga::Vga(Machine& machine)
    : machine_(machine), words_(kPlaneSize, 0), vram_(reinterpret_cast<uint8_t*>(words_.data())) {
    misc_ = kPowerOnMisc;
    sequencer_.load(kPowerOnSequencer);
    crtc_.load(kPowerOnCrtc);
    graphics_.load(kPowerOnGraphics);
    attribute_.load(kPowerOnAttribute, AttributeController::kPaletteAddressSource);
    update_decode();
    update_palette_map();
    geometry_ = compute_geometry();
    // The beam starts at the first displayed line at power-on.
    origin_time_ = machine_.now();
    base_time_ = origin_time_;
    origin_position_ = 0;
    next_line_position_ = 0;
    machine_.attach_line_clock([](void* vga) { static_cast<Vga*>(vga)->on_line_start(); }, this);
    machine_.arm_line_clock(origin_time_);
    line_event_pending_ = true;
}

Vga::~Vga() {
    // The port claims give the ports back as they go.
    machine_.attach_line_clock(nullptr, nullptr);
    if (!connected_) return;
    if (machine_.video_memory() == this) machine_.attach_video_memory(nullptr);
    machine_.set_direct_video(nullptr, DirectVideo{}, false);
}

void Vga::connect_bus() {
    for (size_t i = 0; i < claims_.size(); ++i) claims_[i] = machine_.claim_ports(kPorts[i], this);
    machine_.attach_video_memory(this);
    connected_ = true;
    publish_direct();
}

}  // namespace vpc
