#include "algrithm/MontAdx.h"

#include "algrithm/cpu_features.h"

namespace mont {

bool AdxUsable() {
#if defined(TOKEN_MONT_ADX)
    const cpu_features::X86& f = cpu_features::Get();
    return f.bmi2 && f.adx;
#else
    return false;
#endif
}

}  // namespace mont

#if defined(TOKEN_MONT_ADX)
// The two products, written out in assembly: mulx multiplies without touching the flags, and
// adcx and adox add on two separate carry flags (CF and OF), so the low halves of a row of
// products go into the accumulator on one carry chain and the high halves on the other, with
// nothing else between the products. Compilers do not keep two carry chains apart, hence the
// assembly.
//
// The accumulator is a sum of words at positions 0..32 (position p weighs 2^(64p)); its words
// are made in the operand-scanning order of the Montgomery product: row r adds a[r] * b and
// y[r] * m at position r, y[r] = t[r] * k0 chosen so that position r becomes zero, and the
// result is positions 16..32. Rows work on a window of nine positions held in the registers
// rdi, r8..r15 (position p always in the (p mod 9)-th of them), so each row moves the window up
// one position without moving a register; a row covers one block of 8 limbs of b and m, and
// the product is four blocks of 8 rows by 8 limbs: rows 0..7 on limbs 0..7 (making y[0..7]),
// rows 0..7 on limbs 8..15, rows 8..15 on limbs 0..7 (making y[8..15]), rows 8..15 on limbs
// 8..15. Positions that leave the window go to the stack frame and come back when a later block
// reaches them.
//
// Carries: within a pass of 8 products the low halves go in on CF and the high halves on OF; at
// the end CF is due at the window's top word and OF one position above it. What passes the top
// word is caught in rbp and added to the top word of the next row, whose window starts one
// position higher, so no carry is lost and none has to run along words in memory. Every pass
// starts with an xor that clears both flags, so that its carry chains do not wait for the
// previous pass to finish.
//
// The square makes the products a[i] * a[j], i < j, once (in the same windows: a triangle of
// a[0..7], the block a[0..7] x a[8..15], a triangle of a[8..15]), doubles them and adds the
// squares a[i]^2 on the two carry chains in one pass, then reduces the 32 words with the same
// four blocks of rows as the product, with only the y[r] * m passes.
//
// Constant time: no branch and no address depends on the values; the final subtraction of m is
// kept or not with cmov.
__asm__(R"(
    .text
    # The stack frame, above the saved registers.
    .set TMA_APTR, 0        # a (product)
    .set TMA_RPTR, 8        # r
    .set TMA_K0, 16         # k0
    .set TMA_C24, 24        # a carry into position 24, held over between blocks of rows
    .set TMA_Y, 32          # y[0..15]
    .set TMA_T, 160         # positions 0..32 of the accumulator while outside the window
    .set TMA_FRAME, 432

    # \w0 .. \wn += rdx * src[off / 8 ...]: the product with limb i goes to \wi and \w(i+1),
    # its low half on CF, its high half on OF.
    .macro tma_madd src, off, wlo, whi, rest:vararg
    mulx (\off)(\src), %rax, %rbx
    adcx %rax, \wlo
    adox %rbx, \whi
    .ifnb \rest
    tma_madd \src, (\off)+8, \whi, \rest
    .endif
    .endm

    # End of a row's first pass: the carry \c from the previous row and CF go into the top
    # word; what that carries out, and OF, become the carry \c for the next position.
    .macro tma_carry c, top
    adcx \c, \top
    mov $0, \c
    mov $0, %eax
    adox %rax, \c
    adcx %rax, \c
    .endm

    # End of a row's second pass over the same window.
    .macro tma_carry2 c, top
    mov $0, %eax
    adcx %rax, \top
    adox %rax, \c
    adcx %rax, \c
    .endm

    # Row \r of the product on the limbs of b and m from byte \col: the window \w0..\w8 gets
    # a[r] * b and y[r] * m. With \newy, y[r] is made from \w0 and kept for the second block.
    .macro tma_mulrow r, col, newy, w0, w1, w2, w3, w4, w5, w6, w7, w8
    xor %eax, %eax
    mov TMA_APTR(%rsp), %rdx
    mov 8*(\r)(%rdx), %rdx
    tma_madd %rsi, \col, \w0, \w1, \w2, \w3, \w4, \w5, \w6, \w7, \w8
    .if \newy
    mov \w0, %rdx
    mulx TMA_K0(%rsp), %rdx, %rax
    mov %rdx, TMA_Y+8*(\r)(%rsp)
    .else
    mov TMA_Y+8*(\r)(%rsp), %rdx
    .endif
    tma_carry %rbp, \w8
    xor %eax, %eax
    tma_madd %rcx, \col, \w0, \w1, \w2, \w3, \w4, \w5, \w6, \w7, \w8
    tma_carry2 %rbp, \w8
    .endm

    # Row \r of the reduction: the window gets y[r] * m.
    .macro tma_redrow r, col, newy, w0, w1, w2, w3, w4, w5, w6, w7, w8
    xor %eax, %eax
    .if \newy
    mov \w0, %rdx
    mulx TMA_K0(%rsp), %rdx, %rax
    mov %rdx, TMA_Y+8*(\r)(%rsp)
    .else
    mov TMA_Y+8*(\r)(%rsp), %rdx
    .endif
    tma_madd %rcx, \col, \w0, \w1, \w2, \w3, \w4, \w5, \w6, \w7, \w8
    tma_carry %rbp, \w8
    .endm

    # Row \r of the square's block a[0..7] x a[8..15]: the window gets a[r] * a[8..15].
    .macro tma_sqrrow r, col, newy, w0, w1, w2, w3, w4, w5, w6, w7, w8
    xor %eax, %eax
    mov 8*(\r)(%rsi), %rdx
    tma_madd %rsi, \col, \w0, \w1, \w2, \w3, \w4, \w5, \w6, \w7, \w8
    tma_carry %rbp, \w8
    .endm

    # What happens to a row's lowest word \w0 (position \r + \col / 8) before the register
    # takes the position nine above it, at the top of the next row's window.
    # Zero (made so by y[r]), and the next top is new: nothing to do.
    .macro tma_keep r, w0
    .endm
    # Zero, and the next top was stored: load it.
    .macro tma_load r, w0
    mov TMA_T+8*((\r)+9)(%rsp), \w0
    .endm
    # Second block of limbs: store the word; the next top is new.
    .macro tma_store r, w0
    mov \w0, TMA_T+8*((\r)+8)(%rsp)
    mov $0, \w0
    .endm
    # Second block of limbs: store the word; load the next top (position 32 is new).
    .macro tma_store_load r, w0
    mov \w0, TMA_T+8*((\r)+8)(%rsp)
    .if (\r)+17 < 32
    mov TMA_T+8*((\r)+17)(%rsp), \w0
    .else
    mov $0, \w0
    .endif
    .endm

    # Rows \r..\last, the window moving up one position a row.
    .macro tma_rows row, end, r, last, col, newy, w0, w1, w2, w3, w4, w5, w6, w7, w8
    \row \r, \col, \newy, \w0, \w1, \w2, \w3, \w4, \w5, \w6, \w7, \w8
    \end \r, \w0
    .if (\r) < (\last)
    tma_rows \row, \end, (\r)+1, \last, \col, \newy, \w1, \w2, \w3, \w4, \w5, \w6, \w7, \w8, \w0
    .endif
    .endm

    # From the second block of rows 0..7 (window at positions 16..24, carry into 24 in rbp) to
    # the first block of rows 8..15 (window at positions 8..16).
    .macro tma_next_rows
    mov %r15, TMA_T+8*17(%rsp)
    mov %rdi, TMA_T+8*18(%rsp)
    mov %r8, TMA_T+8*19(%rsp)
    mov %r9, TMA_T+8*20(%rsp)
    mov %r10, TMA_T+8*21(%rsp)
    mov %r11, TMA_T+8*22(%rsp)
    mov %r12, TMA_T+8*23(%rsp)
    mov %r13, TMA_T+8*24(%rsp)
    mov %rbp, TMA_C24(%rsp)
    xor %ebp, %ebp
    mov TMA_T+8*8(%rsp), %r15
    mov TMA_T+8*9(%rsp), %rdi
    mov TMA_T+8*10(%rsp), %r8
    mov TMA_T+8*11(%rsp), %r9
    mov TMA_T+8*12(%rsp), %r10
    mov TMA_T+8*13(%rsp), %r11
    mov TMA_T+8*14(%rsp), %r12
    mov TMA_T+8*15(%rsp), %r13
    .endm

    # The result t = positions 16..32 (16..23 stored, 24..31 in r13, r14, r15, rdi, r8..r11,
    # 32 in rbp) is below 2m: r = t - m unless that borrows with no top word to borrow from.
    .macro tma_final
    mov %r13, TMA_T+8*24(%rsp)
    mov %r14, TMA_T+8*25(%rsp)
    mov %r15, TMA_T+8*26(%rsp)
    mov %rdi, TMA_T+8*27(%rsp)
    mov %r8, TMA_T+8*28(%rsp)
    mov %r9, TMA_T+8*29(%rsp)
    mov %r10, TMA_T+8*30(%rsp)
    mov %r11, TMA_T+8*31(%rsp)
    mov TMA_RPTR(%rsp), %rdx
    mov TMA_T+8*16(%rsp), %rax
    sub (%rcx), %rax
    mov %rax, (%rdx)
    .irp i, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15
    mov TMA_T+8*(16+\i)(%rsp), %rax
    sbb 8*\i(%rcx), %rax
    mov %rax, 8*\i(%rdx)
    .endr
    sbb $0, %rbp
    .irp i, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15
    mov 8*\i(%rdx), %rax
    cmovc TMA_T+8*(16+\i)(%rsp), %rax
    mov %rax, 8*\i(%rdx)
    .endr
    .endm

    .macro tma_enter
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
    sub $TMA_FRAME, %rsp
    .cfi_adjust_cfa_offset TMA_FRAME
    .endm

    .macro tma_leave
    add $TMA_FRAME, %rsp
    .cfi_adjust_cfa_offset -TMA_FRAME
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

    # void token_mont_mul16_adx(r = rdi, a = rsi, b = rdx, m = rcx, k0 = r8, n)
    .globl token_mont_mul16_adx
    .hidden token_mont_mul16_adx
    .type token_mont_mul16_adx, @function
    .p2align 5
token_mont_mul16_adx:
    tma_enter
    mov %rsi, TMA_APTR(%rsp)
    mov %rdi, TMA_RPTR(%rsp)
    mov %r8, TMA_K0(%rsp)
    mov %rdx, %rsi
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
    tma_rows tma_mulrow, tma_keep, 0, 7, 0, 1, %rdi, %r8, %r9, %r10, %r11, %r12, %r13, %r14, %r15
    tma_rows tma_mulrow, tma_store, 0, 7, 64, 0, %r15, %rdi, %r8, %r9, %r10, %r11, %r12, %r13, %r14
    tma_next_rows
    tma_rows tma_mulrow, tma_load, 8, 15, 0, 1, %r15, %rdi, %r8, %r9, %r10, %r11, %r12, %r13, %r14
    add TMA_C24(%rsp), %rbp
    tma_rows tma_mulrow, tma_store, 8, 15, 64, 0, %r14, %r15, %rdi, %r8, %r9, %r10, %r11, %r12, %r13
    tma_final
    tma_leave
    .size token_mont_mul16_adx, .-token_mont_mul16_adx

    # One row of a triangle of the square: a[r] * a[r+1..], the window from position 2r+1 to
    # \top (made zero first), the carry into \top in rbp.
    .macro tma_tri r, top, w:vararg
    mov $0, \top
    xor %eax, %eax
    mov 8*(\r)(%rsi), %rdx
    tma_madd %rsi, 8*((\r)+1), \w
    tma_carry %rbp, \top
    .endm

    # Positions 2k and 2k+1 of the square: twice the products made (on CF) plus a[k]^2 (on OF),
    # left in \lo and \hi.
    .macro tma_diag k, lo, hi
    mov 8*(\k)(%rsi), %rdx
    mulx %rdx, %rax, %rbx
    mov TMA_T+16*(\k)(%rsp), \lo
    adcx \lo, \lo
    adox %rax, \lo
    mov TMA_T+16*(\k)+8(%rsp), \hi
    adcx \hi, \hi
    adox %rbx, \hi
    .endm
    .macro tma_diag_store k
    tma_diag \k, %rdx, %rbp
    mov %rdx, TMA_T+16*(\k)(%rsp)
    mov %rbp, TMA_T+16*(\k)+8(%rsp)
    .endm

    # void token_mont_sqr16_adx(r = rdi, a = rsi, m = rdx, k0 = rcx, n)
    .globl token_mont_sqr16_adx
    .hidden token_mont_sqr16_adx
    .type token_mont_sqr16_adx, @function
    .p2align 5
token_mont_sqr16_adx:
    tma_enter
    mov %rdi, TMA_RPTR(%rsp)
    mov %rcx, TMA_K0(%rsp)
    mov %rdx, %rcx
    xor %ebp, %ebp
    xor %r8d, %r8d
    xor %r9d, %r9d
    xor %r10d, %r10d
    xor %r11d, %r11d
    xor %r12d, %r12d
    xor %r13d, %r13d
    xor %r14d, %r14d
    xor %r15d, %r15d
    # The products a[i] * a[j], i < j: the triangle of a[0..7] (positions 1..15) ...
    tma_tri 0, %r15, %r8, %r9, %r10, %r11, %r12, %r13, %r14, %r15
    mov %r8, TMA_T+8*1(%rsp)
    mov %r9, TMA_T+8*2(%rsp)
    tma_tri 1, %rdi, %r10, %r11, %r12, %r13, %r14, %r15, %rdi
    mov %r10, TMA_T+8*3(%rsp)
    mov %r11, TMA_T+8*4(%rsp)
    tma_tri 2, %r8, %r12, %r13, %r14, %r15, %rdi, %r8
    mov %r12, TMA_T+8*5(%rsp)
    mov %r13, TMA_T+8*6(%rsp)
    tma_tri 3, %r9, %r14, %r15, %rdi, %r8, %r9
    mov %r14, TMA_T+8*7(%rsp)
    tma_tri 4, %r10, %rdi, %r8, %r9, %r10
    tma_tri 5, %r11, %r9, %r10, %r11
    tma_tri 6, %r12, %r11, %r12
    # ... the block a[0..7] x a[8..15] (positions 8..24) ...
    mov %rbp, %r13
    xor %ebp, %ebp
    xor %r14d, %r14d
    tma_rows tma_sqrrow, tma_store, 0, 7, 64, 0, %r15, %rdi, %r8, %r9, %r10, %r11, %r12, %r13, %r14
    # ... and the triangle of a[8..15] (positions 17..31).
    mov %r14, TMA_T+8*16(%rsp)
    tma_tri 8, %r13, %r15, %rdi, %r8, %r9, %r10, %r11, %r12, %r13
    mov %r15, TMA_T+8*17(%rsp)
    mov %rdi, TMA_T+8*18(%rsp)
    tma_tri 9, %r14, %r8, %r9, %r10, %r11, %r12, %r13, %r14
    mov %r8, TMA_T+8*19(%rsp)
    mov %r9, TMA_T+8*20(%rsp)
    tma_tri 10, %r15, %r10, %r11, %r12, %r13, %r14, %r15
    mov %r10, TMA_T+8*21(%rsp)
    mov %r11, TMA_T+8*22(%rsp)
    tma_tri 11, %rdi, %r12, %r13, %r14, %r15, %rdi
    mov %r12, TMA_T+8*23(%rsp)
    mov %r13, TMA_T+8*24(%rsp)
    tma_tri 12, %r8, %r14, %r15, %rdi, %r8
    mov %r14, TMA_T+8*25(%rsp)
    mov %r15, TMA_T+8*26(%rsp)
    tma_tri 13, %r9, %rdi, %r8, %r9
    mov %rdi, TMA_T+8*27(%rsp)
    mov %r8, TMA_T+8*28(%rsp)
    tma_tri 14, %r10, %r9, %r10
    mov %r9, TMA_T+8*29(%rsp)
    mov %r10, TMA_T+8*30(%rsp)
    mov %rbp, TMA_T+8*31(%rsp)
    # The square: positions 0..8 stay in the window of the reduction's first row.
    xor %eax, %eax
    mov (%rsi), %rdx
    mulx %rdx, %rdi, %rbx
    mov TMA_T+8*1(%rsp), %r8
    adcx %r8, %r8
    adox %rbx, %r8
    tma_diag 1, %r9, %r10
    tma_diag 2, %r11, %r12
    tma_diag 3, %r13, %r14
    tma_diag 4, %r15, %rbp
    mov %rbp, TMA_T+8*9(%rsp)
    tma_diag_store 5
    tma_diag_store 6
    tma_diag_store 7
    tma_diag_store 8
    tma_diag_store 9
    tma_diag_store 10
    tma_diag_store 11
    tma_diag_store 12
    tma_diag_store 13
    tma_diag_store 14
    tma_diag_store 15
    # The reduction.
    xor %ebp, %ebp
    tma_rows tma_redrow, tma_load, 0, 7, 0, 1, %rdi, %r8, %r9, %r10, %r11, %r12, %r13, %r14, %r15
    tma_rows tma_redrow, tma_store_load, 0, 7, 64, 0, %r15, %rdi, %r8, %r9, %r10, %r11, %r12, %r13, %r14
    tma_next_rows
    tma_rows tma_redrow, tma_load, 8, 15, 0, 1, %r15, %rdi, %r8, %r9, %r10, %r11, %r12, %r13, %r14
    add TMA_C24(%rsp), %rbp
    tma_rows tma_redrow, tma_store_load, 8, 15, 64, 0, %r14, %r15, %rdi, %r8, %r9, %r10, %r11, %r12, %r13
    tma_final
    tma_leave
    .size token_mont_sqr16_adx, .-token_mont_sqr16_adx
)");
#endif
