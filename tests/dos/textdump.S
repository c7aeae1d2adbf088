// TEXTDUMP.COM [FILE]: writes the 80 x 25 colour text screen at B800h to FILE (SCREEN.TXT when
// none is given) in the current directory: one line of 80 characters per row, each ended by
// CR LF (the attribute bytes are left out), then the line "MODE=xx" with the video mode that the
// BIOS data area records at 0040:0049h, in hexadecimal. It moves no cursor and writes nothing on
// the screen. Exit status 0, or 1 when the file cannot be created or written.
        .code16
        .set kBytes, 25 * 82 + 9

        .section .text.start, "ax"
        .globl _start
_start:
        cld
        // The first word of the command tail (PSP 81h, ended by CR) names the file.
        movw $0x81, %si
1:      lodsb
        cmpb $' ', %al
        je 1b
        cmpb $'\t', %al
        je 1b
        cmpb $'\r', %al
        je 3f
        leaw -1(%si), %dx
        movw %dx, name
2:      lodsb
        cmpb $' ', %al
        je 6f
        cmpb $'\t', %al
        je 6f
        cmpb $'\r', %al
        jne 2b
6:      movb $0, -1(%si)                  // the name ends where the word does
3:
        // The character bytes of the 25 rows, then the mode line.
        movw $lines, %di
        pushw %ds
        movw $0xB800, %ax
        movw %ax, %ds
        xorw %si, %si
        movw $25, %dx
4:      movw $80, %cx
5:      lodsw
        stosb
        loop 5b
        movw $0x0A0D, %ax
        stosw
        decw %dx
        jnz 4b
        movw $0x0040, %ax
        movw %ax, %ds
        movb 0x0049, %bl
        popw %ds
        movl $0x45444F4D, %eax            // "MODE"
        stosl
        movb $'=', %al
        stosb
        movb %bl, %al
        shrb $4, %al
        call hex_digit
        movb %bl, %al
        andb $0x0F, %al
        call hex_digit
        movw $0x0A0D, %ax
        stosw
        // Create (or truncate) the file and write the buffer.
        movb $0x3C, %ah
        xorw %cx, %cx
        movw name, %dx
        int $0x21
        jc 9f
        movw %ax, %bx
        movb $0x40, %ah
        movw $kBytes, %cx
        movw $lines, %dx
        int $0x21
        jc 9f
        cmpw $kBytes, %ax
        jne 9f
        movb $0x3E, %ah
        int $0x21
        jc 9f
        movw $0x4C00, %ax
        int $0x21
9:      movw $0x4C01, %ax
        int $0x21

// AL (0..15) as one hexadecimal digit at ES:DI.
hex_digit:
        addb $'0', %al
        cmpb $'9', %al
        jbe 1f
        addb $'A' - '9' - 1, %al
1:      stosb
        ret

default_name:
        .asciz "SCREEN.TXT"
        .balign 2
name:
        .word default_name

        .bss
lines:
        .skip kBytes
