// The VGA's I/O ports: the index/data pairs of the sequencer, CRTC and graphics controller, the
// attribute controller's single port with its flip-flop, Miscellaneous Output, Input Status and
// the DAC's read/write indices with their three-component cycle. A write lands in the register
// file and passes on whatever it changes: the timing, the memory decode, the colour maps.

#include "vpc/vga.h"

namespace vpc {

uint8_t Vga::port_read(uint16_t port) {
    // Nothing a read does changes what the rows show; it lets the direct path on past them.
    compose_pending_rows(machine_.now());
    // Input Status 1, at the base Miscellaneous Output gives it, first: the wait loops poll it
    // at every pass.
    if (port == io_base() + (kInputStatus1Port & 0x0F)) {
        // Every read of Input Status 1 sets the attribute flip-flop back to the index. With the
        // flip-flop there, the reads until the beam's next boundary give the same and change
        // nothing: the layer may answer them itself.
        attribute_.reset_flip_flop();
        const uint8_t status = input_status1_at(machine_.now());
        machine_.set_direct_status(this, status_run(port));
        return status;
    }
    switch (port) {
        case kAttributePort:
            return attribute_.address();
        case kAttributeReadPort:
            return attribute_.read();
        case kMiscWritePort:
            return 0x00;  // Input Status 0: no switch sense, no retrace interrupt pending
        case kSequencerIndexPort:
            return sequencer_.index();
        case kSequencerDataPort:
            return sequencer_.read();
        case kPelMaskPort:
            return dac_.pel_mask();
        case kDacReadIndexPort:
            return dac_.state();
        case kDacWriteIndexPort:
            return dac_.write_index();
        case kDacDataPort:
            return dac_.read();
        case kFeatureReadPort:
            return feature_;
        case kMiscReadPort:
            return misc_;
        case kGraphicsIndexPort:
            return graphics_.index();
        case kGraphicsDataPort:
            return graphics_.read();
        default:
            break;
    }
    // The CRTC answers at the base Miscellaneous Output gives it, as Input Status 1 does.
    if ((port & 0xFFF0) != io_base()) return 0xFF;
    switch (port & 0x0F) {
        case kCrtcIndexPort & 0x0F:
            return crtc_.index();
        case kCrtcDataPort & 0x0F:
            return crtc_.read();
        default:
            return 0xFF;
    }
}

void Vga::port_write(uint16_t port, uint8_t value) {
    // The rows the beam has passed show the chip as it was.
    compose_pending_rows(machine_.now());
    switch (port) {
        case kAttributePort:
            // The flip-flop moves on: the next read of Input Status 1 sets it back.
            machine_.close_direct_status();
            write_attribute(value);
            return;
        case kMiscWritePort:
            misc_ = value;
            update_decode();
            retime();
            return;
        case kSequencerIndexPort:
            sequencer_.select(value);
            return;
        case kSequencerDataPort:
            write_sequencer(value);
            return;
        case kPelMaskPort:
            dac_.set_pel_mask(value);
            update_palette_map();
            return;
        case kDacReadIndexPort:
            dac_.set_read_index(value);
            return;
        case kDacWriteIndexPort:
            dac_.set_write_index(value);
            return;
        case kDacDataPort:
            write_dac(value);
            return;
        case kGraphicsIndexPort:
            graphics_.select(value);
            return;
        case kGraphicsDataPort:
            write_graphics(value);
            return;
        default:
            break;
    }
    if ((port & 0xFFF0) != io_base()) return;
    switch (port & 0x0F) {
        case kCrtcIndexPort & 0x0F:
            crtc_.select(value);
            return;
        case kCrtcDataPort & 0x0F:
            write_crtc(value);
            return;
        case kFeatureControlPort & 0x0F:
            feature_ = value;
            return;
        default:
            return;
    }
}

void Vga::port_write16(uint16_t port, uint16_t value) {
    // An index port and its data port take a 16-bit write as one cycle: index, then value. The
    // sequencer's and the graphics controller's pairs (a Map Mask or a Read Map Select between
    // two columns) go straight to their part.
    const uint8_t index = static_cast<uint8_t>(value), data = static_cast<uint8_t>(value >> 8);
    compose_pending_rows(machine_.now());
    switch (port) {
        case kSequencerIndexPort:
            sequencer_.select(index);
            write_sequencer(data);
            return;
        case kGraphicsIndexPort:
            graphics_.select(index);
            write_graphics(data);
            return;
        default:
            port_write(port, index);
            port_write(static_cast<uint16_t>(port + 1), data);
            return;
    }
}

// Inline: only this file's port writes reach it, a Map Mask between two columns among them.
inline void Vga::write_sequencer(uint8_t value) {
    if (!sequencer_.write(value)) return;
    switch (sequencer_.index()) {
        case Sequencer::kClockingMode:
            retime();
            break;
        case Sequencer::kMapMask:
            // The value as written: the register is not read back straight after its store.
            publish_direct(value & Sequencer::kPlanes);
            // Taken again after whatever closed it (the port map, a trace, another owner).
            open_direct_map_mask();
            break;
        case Sequencer::kMemoryMode:
            update_decode();
            break;
        default:
            break;
    }
}

void Vga::open_direct_map_mask() {
    DirectMapMask shortcut;
    shortcut.port = kSequencerIndexPort;
    shortcut.index = Sequencer::kMapMask;
    shortcut.selected = sequencer_.index_storage();
    shortcut.mask = sequencer_.register_storage(Sequencer::kMapMask);
    shortcut.by_mask = direct_by_mask_.data();
    machine_.set_direct_map_mask(this, this, shortcut);
}

void Vga::write_crtc(uint8_t value) {
    // The registers the timing never reads (the horizontal retrace's start, the preset row scan,
    // the cursor, the start address, the offset, the underline and the mode control) leave the
    // beam as it runs: only the others retime it.
    constexpr uint32_t kUntimed = 1u << Crtc::kStartHorizontalRetrace | 1u << Crtc::kPresetRowScan |
                                  1u << Crtc::kCursorStart | 1u << Crtc::kCursorEnd |
                                  1u << Crtc::kStartAddressHigh | 1u << Crtc::kStartAddressLow |
                                  1u << Crtc::kCursorLocationHigh | 1u << Crtc::kCursorLocationLow |
                                  1u << Crtc::kOffset | 1u << Crtc::kUnderlineLocation |
                                  1u << Crtc::kModeControl;
    if (!crtc_.write(value)) return;
    if (!((kUntimed >> crtc_.index()) & 1)) retime();
    // The offset, the preset row scan and the addressing move the rows still to be composed.
    replan_pending_rows();
}

void Vga::write_graphics(uint8_t value) {
    if (graphics_.write(value)) update_decode();
}

void Vga::write_dac(uint8_t value) {
    dac_changed_ |= dac_.write(value);
}

void Vga::write_attribute(uint8_t value) {
    const int index = attribute_.write(value);
    if (index < 0) return;
    update_palette_map();
    if (index == AttributeController::kModeControl) retime();
}

void Vga::update_palette_map() {
    // A 4-bit colour passes the Color Plane Enable, then the palette register it names; Color
    // Select supplies bits 7-6 (and bits 5-4 when Attribute Mode Control bit 7 asks for it).
    using Ac = AttributeController;
    const uint8_t plane_enable = attribute_.color_plane_enable();
    const uint8_t select = attribute_.color_select();
    const bool p54_select = attribute_.palette_bits_54_select();
    const uint8_t pel_mask = dac_.pel_mask();
    for (int i = 0; i < 16; ++i) {
        uint8_t p = attribute_[i & plane_enable] & Ac::kPaletteIndex;
        if (p54_select) p = static_cast<uint8_t>((p & 0x0F) | ((select & Ac::kColorSelect54) << 4));
        p = static_cast<uint8_t>(p | ((select & Ac::kColorSelect76) << 4));
        colour16_[i] = p & pel_mask;
    }
    // In the 8-bit colour mode each nibble passes its palette register and the two low nibbles
    // form the pixel.
    colour256_identity_ = true;
    for (int b = 0; b < 256; ++b) {
        uint8_t high = attribute_[(b >> 4) & plane_enable] & 0x0F;
        uint8_t low = attribute_[b & plane_enable] & 0x0F;
        colour256_[b] = static_cast<uint8_t>((high << 4) | low) & pel_mask;
        colour256_identity_ = colour256_identity_ && colour256_[b] == b;
    }
}

}  // namespace vpc
