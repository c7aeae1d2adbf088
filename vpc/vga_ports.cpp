// The VGA's I/O ports: the index/data pairs of the sequencer, CRTC and graphics controller, the
// attribute controller's single port with its flip-flop, Miscellaneous Output, Input Status and
// the DAC's read/write indices with their three-component cycle. A write lands in the register
// file and passes on whatever it changes: the timing, the memory decode, the colour maps.

#include "vpc/vga.h"

namespace vpc {

bool Vga::crtc_port(uint16_t port) const {
    // Miscellaneous Output bit 0 moves the CRTC and Input Status 1 between 3Bxh and 3Dxh.
    bool colour = (misc_ & 0x01) != 0;
    return colour ? (port & 0xFFF0) == 0x3D0 : (port & 0xFFF0) == 0x3B0;
}

uint8_t Vga::port_read(uint16_t port) {
    switch (port) {
        case kAttributePort:
            return attr_index_;
        case kAttributeReadPort: {
            int index = attr_index_ & 0x1F;
            return index < kAttributeRegisters ? attr_[index] : 0x00;
        }
        case kMiscWritePort:
            return 0x00;  // Input Status 0: no switch sense, no retrace interrupt pending
        case kSequencerIndexPort:
            return seq_index_;
        case kSequencerDataPort:
            return seq_index_ < kSequencerRegisters ? seq_[seq_index_] : 0xFF;
        case kPelMaskPort:
            return pel_mask_;
        case kDacReadIndexPort:
            return dac_reading_ ? 0x03 : 0x00;  // the DAC state
        case kDacWriteIndexPort:
            return dac_write_index_;
        case kDacDataPort:
            return read_dac();
        case kFeatureReadPort:
            return feature_;
        case kMiscReadPort:
            return misc_;
        case kGraphicsIndexPort:
            return gc_index_;
        case kGraphicsDataPort:
            return gc_index_ < kGraphicsRegisters ? gc_[gc_index_] : 0xFF;
        default:
            break;
    }
    if (!crtc_port(port)) return 0xFF;
    switch (port & 0x0F) {
        case 0x04:
            return crtc_index_;
        case 0x05:
            return crtc_index_ < kCrtcRegisters ? crtc_[crtc_index_] : 0xFF;
        case 0x0A:
            // Every read of Input Status 1 sets the attribute flip-flop back to the index.
            attr_flip_flop_ = false;
            return input_status1_at(machine_.now());
        default:
            return 0xFF;
    }
}

void Vga::port_write(uint16_t port, uint8_t value) {
    switch (port) {
        case kAttributePort:
            write_attribute(value);
            return;
        case kMiscWritePort:
            misc_ = value;
            update_decode();
            retime();
            return;
        case kSequencerIndexPort:
            seq_index_ = value & 0x07;
            return;
        case kSequencerDataPort:
            write_sequencer(value);
            return;
        case kPelMaskPort:
            pel_mask_ = value;
            update_palette_map();
            return;
        case kDacReadIndexPort:
            dac_read_index_ = value;
            dac_component_ = 0;
            dac_reading_ = true;
            return;
        case kDacWriteIndexPort:
            dac_write_index_ = value;
            dac_component_ = 0;
            dac_reading_ = false;
            return;
        case kDacDataPort:
            write_dac(value);
            return;
        case kGraphicsIndexPort:
            gc_index_ = value & 0x0F;
            return;
        case kGraphicsDataPort:
            write_graphics(value);
            return;
        default:
            break;
    }
    if (!crtc_port(port)) return;
    switch (port & 0x0F) {
        case 0x04:
            crtc_index_ = value & 0x1F;
            return;
        case 0x05:
            write_crtc(value);
            return;
        case 0x0A:
            feature_ = value;
            return;
        default:
            return;
    }
}

void Vga::port_write16(uint16_t port, uint16_t value) {
    // An index port and its data port take a 16-bit write as one cycle: index, then value.
    port_write(port, static_cast<uint8_t>(value));
    port_write(static_cast<uint16_t>(port + 1), static_cast<uint8_t>(value >> 8));
}

void Vga::write_sequencer(uint8_t value) {
    if (seq_index_ >= kSequencerRegisters) return;
    seq_[seq_index_] = value;
    switch (seq_index_) {
        case 1:
            retime();
            break;
        case 2:
            publish_direct();
            break;
        case 4:
            update_decode();
            break;
        default:
            break;
    }
}

void Vga::write_crtc(uint8_t value) {
    if (crtc_index_ >= kCrtcRegisters) return;
    // Vertical Retrace End bit 7 protects indices 00h-07h, except the line compare bit of the
    // Overflow register.
    if ((crtc_[0x11] & 0x80) && crtc_index_ <= 0x07) {
        if (crtc_index_ == 0x07) crtc_[0x07] = (crtc_[0x07] & ~0x10) | (value & 0x10);
        retime();
        return;
    }
    crtc_[crtc_index_] = value;
    retime();
}

void Vga::write_graphics(uint8_t value) {
    if (gc_index_ >= kGraphicsRegisters) return;
    gc_[gc_index_] = value;
    update_decode();
}

void Vga::write_attribute(uint8_t value) {
    if (!attr_flip_flop_) {
        attr_index_ = value & 0x3F;
        attr_flip_flop_ = true;
        return;
    }
    attr_flip_flop_ = false;
    int index = attr_index_ & 0x1F;
    if (index >= kAttributeRegisters) return;
    attr_[index] = index < 16 ? (value & 0x3F) : value;
    update_palette_map();
    if (index == 0x10) retime();
}

void Vga::write_dac(uint8_t value) {
    dac_[dac_write_index_][dac_component_] = value & 0x3F;
    set_dac_rgb(dac_write_index_);
    if (++dac_component_ == 3) {
        dac_component_ = 0;
        ++dac_write_index_;
    }
}

uint8_t Vga::read_dac() {
    uint8_t value = dac_[dac_read_index_][dac_component_];
    if (++dac_component_ == 3) {
        dac_component_ = 0;
        ++dac_read_index_;
    }
    return value;
}

void Vga::set_dac_rgb(int entry) {
    for (int c = 0; c < 3; ++c) {
        uint8_t v = dac_[entry][c];
        uint8_t eight = static_cast<uint8_t>((v << 2) | (v >> 4));
        dac_changed_ |= dac_rgb_[entry][c] != eight;
        dac_rgb_[entry][c] = eight;
    }
}

void Vga::update_palette_map() {
    // A 4-bit colour passes the Color Plane Enable, then the palette register it names; Color
    // Select supplies bits 7-6 (and bits 5-4 when Attribute Mode Control bit 7 asks for it).
    uint8_t plane_enable = attr_[0x12] & 0x0F;
    uint8_t select = attr_[0x14];
    bool p54_select = (attr_[0x10] & 0x80) != 0;
    for (int i = 0; i < 16; ++i) {
        uint8_t p = attr_[i & plane_enable] & 0x3F;
        if (p54_select) p = static_cast<uint8_t>((p & 0x0F) | ((select & 0x03) << 4));
        p = static_cast<uint8_t>(p | ((select & 0x0C) << 4));
        colour16_[i] = p & pel_mask_;
    }
    // In the 8-bit colour mode each nibble passes its palette register and the two low nibbles
    // form the pixel.
    colour256_identity_ = true;
    for (int b = 0; b < 256; ++b) {
        uint8_t high = attr_[(b >> 4) & plane_enable] & 0x0F;
        uint8_t low = attr_[b & plane_enable] & 0x0F;
        colour256_[b] = static_cast<uint8_t>((high << 4) | low) & pel_mask_;
        colour256_identity_ = colour256_identity_ && colour256_[b] == b;
    }
}

Vga::Register Vga::register_reached(uint16_t port, bool write, uint16_t value, int bits) const {
    const uint8_t index = static_cast<uint8_t>(value);
    switch (port) {
        case kAttributePort:
        case kAttributeReadPort:
            return Register::kAttribute;
        case kSequencerIndexPort:
            if (!write || bits != 16) return Register::kOther;
            return (index & 0x07) == 2 ? Register::kMapMask : Register::kOther;
        case kSequencerDataPort:
            return write && seq_index_ == 2 ? Register::kMapMask : Register::kOther;
        case kPelMaskPort:
        case kDacReadIndexPort:
        case kDacWriteIndexPort:
        case kDacDataPort:
            return Register::kDac;
        case kMiscWritePort:
        case kFeatureReadPort:
        case kMiscReadPort:
        case kGraphicsIndexPort:
        case kGraphicsDataPort:
            return Register::kOther;
        default:
            break;
    }
    if (!crtc_port(port)) return Register::kNone;
    auto start_address = [](uint8_t i) { return i == 0x0C || i == 0x0D; };
    switch (port & 0x0F) {
        case 0x04:
            return write && bits == 16 && start_address(index & 0x1F) ? Register::kStartAddress
                                                                      : Register::kOther;
        case 0x05:
            return write && start_address(crtc_index_) ? Register::kStartAddress : Register::kOther;
        case 0x0A:
            return write ? Register::kOther : Register::kInputStatus1;
        default:
            return Register::kOther;
    }
}

}  // namespace vpc
