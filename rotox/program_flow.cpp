#include "rotox/program_flow.h"

#include "rotox/fixed_math.h"
#include "rotox/keyboard_isolation.h"
#include "rotox/planar_display.h"
#include "rotox/program_state.h"
#include "rotox/retrace_timer.h"
#include "rotox/window_render.h"

namespace {

constexpr uint16_t kTextSegment = 0xB800;
constexpr uint16_t kStandardError = 2;
// 32-byte header, 768-byte palette, 65,536 texels; one DOS read takes at most 65,535 bytes, so
// the last texel is never loaded and stays 0.
constexpr uint16_t kHeaderBytes = 32;
constexpr uint16_t kPaletteBytes = 768;
constexpr uint16_t kTexelBytes = 65535;

// The open (`what` "open") or a read ("read") failed: give back what start-up has changed (the
// DAC faded to black, IRQ1 masked), say why on standard error and end with status 1. The BIOS
// mode set through the mode byte at 0040:0049h brings the text palette back.
[[noreturn]] void give_up_loading(const char* what, int32_t dos_error) {
    restore_text_mode();
    unmask_keyboard_irq();

    const char* reason = nullptr;
    switch (dos_error) {
        case 2:
            reason = "file not found";
            break;
        case 3:
            reason = "path not found";
            break;
        case 4:
            reason = "too many open files";
            break;
        case 5:
            reason = "access denied";
            break;
        case 6:
            reason = "invalid handle";
            break;
        case 0x1E:
            reason = "read fault";
            break;
    }
    char line[64];
    uint16_t length = 0;
    auto append = [&](const char* text) {
        for (uint16_t k = 0; text[k] != '\0' && length < sizeof line; ++k) line[length++] = text[k];
    };
    append("rotox: cannot ");
    append(what);
    append(" TREL.RAW: ");
    if (reason) {
        append(reason);
    } else {
        char digits[12];
        uint16_t n = 0;
        uint32_t value = static_cast<uint32_t>(dos_error);
        do {
            digits[n++] = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value != 0 && n < sizeof digits);
        append("error ");
        while (n > 0 && length < sizeof line) line[length++] = digits[--n];
    }
    append("\r\n");
    dos_write(kStandardError, line, length);
    dos_exit(1);
}

// One increment of a counter that the timer interrupt shares: a single read-modify-write
// instruction (an add to memory), so that no interrupt falls between its read and its write.
void increment_shared(volatile uint16_t& counter) {
    __atomic_fetch_add(&counter, 1, __ATOMIC_RELAXED);
}

void swap_pages() {
    DisplayPage page = work_page;
    work_page = spare_page;
    spare_page = page;
}

}  // namespace

volatile uint16_t frame_wait = 0;
volatile uint16_t tick_count = 0;
uint16_t frames_drawn = 0;
Palette image_palette = {};

void tick_hook() {
    increment_shared(tick_count);
    frame_wait = 0;
    advance_animation();
}

void load_image() {
    int32_t opened = dos_open("TREL.RAW", 0);
    if (opened < 0) give_up_loading("open", -opened);
    uint16_t handle = static_cast<uint16_t>(opened);
    // The header goes into the palette, which the next read overwrites. A read that fails (the
    // disk's error, not a short count at the end) ends the loading as a missing file does.
    int32_t got = dos_read(handle, image_palette.bytes, kHeaderBytes);
    if (got >= 0) got = dos_read(handle, image_palette.bytes, kPaletteBytes);
    if (got >= 0) got = dos_read_big(handle, texture, 0, kTexelBytes);
    dos_close(handle);
    if (got < 0) give_up_loading("read", -got);
    // The file holds 8-bit components; the DAC takes 6.
    for (uint8_t& component : image_palette.bytes) component = static_cast<uint8_t>(component >> 2);
}

void print_number(uint16_t value, uint16_t first_cell) {
    for (uint16_t k = 5; k >= 1; --k) {
        poke8(kTextSegment, static_cast<uint16_t>(2 * (first_cell + k)),
              static_cast<uint8_t>('0' + value % 10));
        value = static_cast<uint16_t>(value / 10);
    }
}

void print_stats() {
    print_number(frames_drawn, 0);
    print_number(tick_count, 40);
}

int program_main() {
    // Start-up. The keyboard interrupt stays masked for the whole run: only the loop's own read
    // of the keyboard controller sees the keys.
    mask_keyboard_irq();
    fade_palette(0, 4, 256, black_palette);
    load_image();
    set_planar_mode();
    // i/128 of a turn is the Angle 8i; entry 0 keeps its initial 0, the sine of 0.
    for (uint16_t i = 127; i >= 1; --i) wave_table[i] = fix_sin(static_cast<Angle>(8 * i));
    wavy_u = 0;
    wavy_v = 0;
    plain_u = 0;
    plain_v = 0;
    set_draw_page(work_page);
    show_page(work_page);
    // The first frame is drawn into the page on the screen while the black palette hides it.
    render_frame();
    fade_palette(0, 4, 256, image_palette);
    set_draw_page(spare_page);
    show_page(work_page);
    swap_pages();
    install_keyboard_handler();
    install_retrace_timer();

    // The animation advances in tick_hook, once per retrace; the loop draws what it can of it.
    for (;;) {
        render_frame();
        show_page(work_page);
        increment_shared(frame_wait);
        while (frame_wait != 0) cpu_relax();
        set_draw_page(spare_page);
        swap_pages();
        frames_drawn = static_cast<uint16_t>(frames_drawn + 1);
        if (escape_pressed()) break;
    }

    // The end: start-up undone in reverse.
    remove_retrace_timer();
    remove_keyboard_handler();
    fade_palette(0, 10, 256, white_palette);
    fade_palette(0, 4, 256, black_palette);
    restore_text_mode();
    unmask_keyboard_irq();
    print_stats();
    dos_exit(0);
}
