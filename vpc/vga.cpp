// The VGA's construction and its hookup to the bus. At power-on the chip holds the registers a
// VGA BIOS leaves for the 80 x 25 colour text mode, so the beam runs with a sane timing from the
// first instant; connecting claims the chip's port ranges (at 3Bxh and 3Dxh, as Miscellaneous
// Output decides) and the memory window, and offers the direct path to the video memory.

#include "vpc/vga.h"

#include "vpc/vga_modes.h"

namespace vpc {

Vga::Vga(Machine& machine)
    : machine_(machine), words_(kPlaneSize, 0), vram_(reinterpret_cast<uint8_t*>(words_.data())) {
    // The registers a VGA BIOS leaves at power-on, the display with the palette.
    const VgaModeRegisters& power_on = kVgaMode03;
    misc_ = power_on.misc_output;
    sequencer_.load(power_on.sequencer);
    crtc_.load(power_on.crtc);
    graphics_.load(power_on.graphics);
    attribute_.load(power_on.attribute, AttributeController::kPaletteAddressSource);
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
    end_pending_rows();
    if (!connected_) return;
    machine_.close_direct_status();
    machine_.close_direct_map_mask();
    if (machine_.video_memory() == this) machine_.attach_video_memory(nullptr);
    machine_.set_direct_video(nullptr, DirectVideo{}, false);
}

void Vga::connect_bus() {
    for (size_t i = 0; i < claims_.size(); ++i) claims_[i] = machine_.claim_ports(kPorts[i], this);
    machine_.attach_video_memory(this);
    connected_ = true;
    published_ = false;
    publish_direct(sequencer_.map_mask());
    open_direct_map_mask();
}

}  // namespace vpc
