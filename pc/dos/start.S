// Start-up code and interrupt entry stubs of the DOS programs (.COM: one segment, loaded at 100h
// after the program segment prefix, CS = DS = ES = SS).
        .code16
        .section .text.start, "ax"
        .globl _start
_start:
        // The top of memory that DOS gave the program (PSP offset 2, a paragraph number) must
        // leave room for this segment and the 64 KiB block after it.
        movw %cs, %ax
        movw 0x0002, %bx
        subw %ax, %bx
        cmpw $0x2000, %bx
        jae 1f
        movw $not_enough_memory, %dx
        movb $0x09, %ah
        int $0x21
        movw $0x4C08, %ax                 // exit status 8: insufficient memory
        int $0x21
1:
        movl $__stack_top, %esp           // our own stack, the high word of ESP clear
        cld
        // Keep only the two segments: DOS function 4Ah on the block at ES = the PSP.
        movb $0x4A, %ah
        movw $0x2000, %bx
        int $0x21
        // Zero .bss.
        movw $__bss_start, %di
        movw $__bss_end, %cx
        subw %di, %cx
        xorb %al, %al
        rep stosb
        // The block's segment follows this one; zero its 64 KiB.
        movw %cs, %ax
        addw $0x1000, %ax
        movw %ax, pc_dos_block_segment
        pushw %es
        movw %ax, %es
        xorw %di, %di
        movw $0x8000, %cx
        xorw %ax, %ax
        rep stosw
        popw %es
        movw pc_dos_block_segment, %fs
        movw $0xA000, %ax
        movw %ax, %gs
        // Constructors, in table order.
        movw $__init_array_start, %si
2:      cmpw $__init_array_end, %si
        jae 3f
        pushw %si
        calll *(%si)
        popw %si
        addw $4, %si
        jmp 2b
3:
        calll _Z12program_mainv
        movb $0x4C, %ah                   // terminate with the status in AL
        int $0x21

not_enough_memory:
        .ascii "Not enough memory.\r\n$"

// One entry stub per handler slot. On entry the interrupted program's FLAGS, CS and IP are on its
// stack, which may be a DOS or BIOS stack with SS != DS. The stub saves every register, loads the
// program's segments, moves to the program's interrupt stack unless it already runs on the
// program's segment (the main program, or a nested handler), and calls the C++ handler with a
// 32-bit near call (gcc's functions end in RETL). When the handler asked to hand the interrupt on
// (jump_to_vector), the registers are restored as they were on entry and the stub jumps far to
// that vector, which then returns to the interrupted program; otherwise the stub returns with
// IRET. Interrupts stay disabled from the handler's return to the IRET or the jump, so the slot's
// jump target cannot change under it.
        .macro ENTRY_STUB n
        .globl pc_dos_stub\n
pc_dos_stub\n:
        pushw %ds
        pushl %eax
        pushl %ebx
        pushl %ecx
        movw %cs, %ax
        movw %ax, %ds
        movw %ss, %cx
        movl %esp, %ebx
        cmpw %ax, %cx
        je 1f
        movw %ax, %ss
        movl $__interrupt_stack_top, %esp
1:
        pushw %cx                         // the interrupted SS:ESP
        pushl %ebx
        pushw %es
        pushw %fs
        pushw %gs
        pushl %edx
        pushl %esi
        pushl %edi
        pushl %ebp
        pushl pc_dos_pending_jump         // an interrupted handler's request, kept apart
        movl $0, pc_dos_pending_jump
        movw %ax, %es
        movw pc_dos_block_segment, %fs
        movw $0xA000, %ax
        movw %ax, %gs
        cld
        calll *pc_dos_handlers + 4 * \n
        cli
        movl pc_dos_pending_jump, %eax
        movl %eax, pc_dos_jump_targets + 4 * \n
        popl pc_dos_pending_jump
        popl %ebp
        popl %edi
        popl %esi
        popl %edx
        popw %gs
        popw %fs
        popw %es
        popl %ebx
        popw %cx
        movw %cx, %ss
        movl %ebx, %esp
        popl %ecx
        popl %ebx
        popl %eax
        cmpl $0, %cs:pc_dos_jump_targets + 4 * \n
        jne 2f
        popw %ds
        iret
2:      popw %ds
        ljmpw *%cs:pc_dos_jump_targets + 4 * \n
        .endm

        .text
        ENTRY_STUB 0
        ENTRY_STUB 1
        ENTRY_STUB 2
        ENTRY_STUB 3

        .section .rodata
        .globl pc_dos_stub_offsets
        .balign 2
pc_dos_stub_offsets:
        .word pc_dos_stub0, pc_dos_stub1, pc_dos_stub2, pc_dos_stub3

        .data
        .balign 4
        .globl pc_dos_handlers, pc_dos_jump_targets, pc_dos_pending_jump, pc_dos_block_segment
pc_dos_handlers:
        .long 0, 0, 0, 0
pc_dos_jump_targets:
        .long 0, 0, 0, 0
pc_dos_pending_jump:
        .long 0
pc_dos_block_segment:
        .word 0
