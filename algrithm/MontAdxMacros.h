#pragma once
// Internal to the products on mulx/adcx/adox (MontAdx.cpp for 16 limbs, MontAdx8.cpp for 8): the
// assembler macros both use, put into the assembly of each file that includes this header (the
// macros of one file's assembly are not seen by the other's), ahead of the file's own.
//
//   tmx_madd src, off, w0, w1, ...   w0 .. wn += rdx * src[off / 8 ...]: the product with limb i
//                                    goes to wi and w(i+1), its low half on CF, its high half on OF.
//   tmx_carry c, top                 end of a row: the carry c from the previous row and CF go
//                                    into top; what that carries out, and OF, become the carry c
//                                    into the next position (flags left undefined).
//   tmx_diag t, k, lo, hi            positions 2k and 2k+1 of a square: twice the cross products
//                                    (words 2k and 2k+1 of the frame's t, on CF) plus a[k]^2 (rsi
//                                    points at a; on OF), left in lo and hi.
//   tmx_diag_store t, k              the same, stored back into t (rdx and rbp used).
//   tmx_copy from, to, limbs         limbs words from from to the frame at to (16-aligned).
//   tmx_rows row, r, n, w0, ..., w8  n invocations "row r, w0, ..., w8", "row r+1, w1, ..., w8,
//                                    w0", ...: the window of nine registers moves up one position
//                                    a row. At most 8 rows a call: each row nests a macro in the
//                                    one before, and assemblers limit the depth.
//   tmx_clear_window                 rbp and the window registers rdi, r8..r15 zero.
//   tmx_enter frame, tmx_leave frame the prologue (six saved registers, a frame of frame bytes)
//                                    and the epilogue, which clears the frame from offset 16 on
//                                    (it holds k0, a copy of the modulus, a secret prime, and
//                                    numbers made from the operands).
#include "algrithm/MontAdx.h"

#if defined(TOKEN_MONT_ADX)
__asm__(R"(
    .macro tmx_madd src, off, wlo, whi, rest:vararg
    mulx (\off)(\src), %rax, %rbx
    adcx %rax, \wlo
    adox %rbx, \whi
    .ifnb \rest
    tmx_madd \src, (\off)+8, \whi, \rest
    .endif
    .endm

    .macro tmx_carry c, top
    adcx \c, \top
    mov $0, \c
    adox \c, \c
    adc $0, \c
    .endm

    .macro tmx_diag t, k, lo, hi
    mov 8*(\k)(%rsi), %rdx
    mulx %rdx, %rax, %rbx
    mov (\t)+16*(\k)(%rsp), \lo
    adcx \lo, \lo
    adox %rax, \lo
    mov (\t)+16*(\k)+8(%rsp), \hi
    adcx \hi, \hi
    adox %rbx, \hi
    .endm
    .macro tmx_diag_store t, k
    tmx_diag \t, \k, %rdx, %rbp
    mov %rdx, (\t)+16*(\k)(%rsp)
    mov %rbp, (\t)+16*(\k)+8(%rsp)
    .endm

    .macro tmx_copy from, to, limbs
    .set tmx_at, 0
    .rept (\limbs) / 2
    movups tmx_at(\from), %xmm0
    movaps %xmm0, (\to)+tmx_at(%rsp)
    .set tmx_at, tmx_at + 16
    .endr
    .endm

    .macro tmx_rows row, r, n, w0, w1, w2, w3, w4, w5, w6, w7, w8
    \row \r, \w0, \w1, \w2, \w3, \w4, \w5, \w6, \w7, \w8
    .if (\n) > 1
    tmx_rows \row, (\r)+1, (\n)-1, \w1, \w2, \w3, \w4, \w5, \w6, \w7, \w8, \w0
    .endif
    .endm

    .macro tmx_clear_window
    xor %ebp, %ebp
    xor %edi, %edi
    xor %r8d, %r8d
    xor %r9d, %r9d
    xor %r10d, %r10d
    xor %r11d, %r11d
    xor %r12d, %r12d
    xor %r13d, %r13d
    xor %r14d, %r14d
    xor %r15d, %r15d
    .endm

    .macro tmx_enter frame
    .cfi_startproc
    endbr64
    push %rbp
    .cfi_adjust_cfa_offset 8
    .cfi_rel_offset %rbp, 0
    push %rbx
    .cfi_adjust_cfa_offset 8
    .cfi_rel_offset %rbx, 0
    push %r12
    .cfi_adjust_cfa_offset 8
    .cfi_rel_offset %r12, 0
    push %r13
    .cfi_adjust_cfa_offset 8
    .cfi_rel_offset %r13, 0
    push %r14
    .cfi_adjust_cfa_offset 8
    .cfi_rel_offset %r14, 0
    push %r15
    .cfi_adjust_cfa_offset 8
    .cfi_rel_offset %r15, 0
    sub $\frame, %rsp
    .cfi_adjust_cfa_offset \frame
    .endm

    .macro tmx_leave frame
    xorps %xmm0, %xmm0
    .set tmx_at, 16
    .rept ((\frame) - 24) / 16
    movaps %xmm0, tmx_at(%rsp)
    .set tmx_at, tmx_at + 16
    .endr
    add $\frame, %rsp
    .cfi_adjust_cfa_offset -\frame
    pop %r15
    .cfi_adjust_cfa_offset -8
    pop %r14
    .cfi_adjust_cfa_offset -8
    pop %r13
    .cfi_adjust_cfa_offset -8
    pop %r12
    .cfi_adjust_cfa_offset -8
    pop %rbx
    .cfi_adjust_cfa_offset -8
    pop %rbp
    .cfi_adjust_cfa_offset -8
    ret
    .cfi_endproc
    .endm
)");
#endif
