// The 64 KiB block on DOS: a .COM has a single 64 KiB segment for code, data and stack, so the
// block's bytes live in the segment right after it. The start-up code clears that segment and
// keeps it in FS for the whole run (gcc never touches FS); the object itself holds nothing but
// stands for the bytes, so that the compiler orders reads and writes of the block correctly.
// A program has at most one such block.
#pragma once

struct BigBlock {
    uint8_t stands_for_the_segment_in_fs;
};

inline uint8_t big_read(const BigBlock& block, uint16_t index) {
    uint8_t value;
    // A 16-bit address (BX, SI or DI as the base): the offset is the index itself, never above
    // FFFFh, and needs no widening to 32 bits first.
    asm("movb %%fs:(%w1), %0" : "=q"(value) : "bSD"(index), "m"(block));
    return value;
}

inline void big_write(BigBlock& block, uint16_t index, uint8_t value) {
    asm("movb %2, %%fs:(%w1)" : "+m"(block) : "bSD"(index), "q"(value));
}
