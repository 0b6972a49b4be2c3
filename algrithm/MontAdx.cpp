#include "algrithm/MontAdx.h"
#include "algrithm/MontAdxMacros.h"

#include "algrithm/cpu_features.h"

namespace mont {

bool AdxUsable() {
#if defined(TOKEN_MONT_ADX)
    const cpu_features::X86& f = cpu_features::X86Features();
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
// assembly. On the processors that have them these additions (and every other use of the carry
// flag) share two execution ports, which bound the speed: the code spends as few of them as it
// can outside the two per product.
//
// Both products first make a 32-word number t (t = a * b, or the square) and then reduce it:
// row r adds y[r] * m at position r (position p weighs 2^(64p)), y[r] = t[r] * k0 chosen so that
// position r becomes zero, and the result is positions 16..32. A row of 16 products covers
// positions r..r+16: r..r+8 in the registers rdi, r8..r15 (position p always in the
// (p mod 9)-th of them, so the window moves up one position a row without moving a register),
// r+9..r+16 as words of the stack frame, loaded into rsi and rcx in turn as the products reach
// them and stored behind. The row's carries: its low halves go in on CF and its high halves on
// OF; at the end CF is due at position r+16 and OF at r+17. What passes position r+16 is caught
// in rbp and added to the top of the next row, so no carry is lost and none has to run along
// words in memory. Every row starts with an xor that clears both flags, so that its carry chains
// do not wait for the previous row to finish.
//
// The product a * b is made in the same rows (row r adds a[r] * b). The square makes the
// products a[i] * a[j], i < j, once, in windows of up to nine registers (a triangle of a[0..7],
// the block a[0..7] x a[8..15], a triangle of a[8..15]), then doubles them and adds the squares
// a[i]^2 on the two carry chains in one pass.
//
// Constant time: no branch and no address depends on the values; the final subtraction of m is
// kept or not with cmov.
__asm__(R"(
    .text
    # The stack frame, above the saved registers.
    .set TMA_APTR, 0        # a (product)
    .set TMA_RPTR, 8        # r
    .set TMA_K0, 16         # k0
    .set TMA_M, 32          # m[0..15]
    .set TMA_B, 160         # b[0..15] (product)
    .set TMA_T, 288         # t[0..31]: the positions outside the register window
    .set TMA_FRAME, 552     # with the return address and six saved registers: rsp 16-aligned

    # \reg (a window register) = 0 by the zero idiom, which needs no execution port (and clears
    # the flags).
    .macro tma_zero reg
    .ifc \reg, %rdi
    xor %edi, %edi
    .endif
    .ifc \reg, %r8
    xor %r8d, %r8d
    .endif
    .ifc \reg, %r9
    xor %r9d, %r9d
    .endif
    .ifc \reg, %r10
    xor %r10d, %r10d
    .endif
    .ifc \reg, %r11
    xor %r11d, %r11d
    .endif
    .ifc \reg, %r12
    xor %r12d, %r12d
    .endif
    .ifc \reg, %r13
    xor %r13d, %r13d
    .endif
    .ifc \reg, %r14
    xor %r14d, %r14d
    .endif
    .ifc \reg, %r15
    xor %r15d, %r15d
    .endif
    .endm

    # Product j of the second half of row r: position r+j (in \lo) gets the low half, position
    # r+j+1 (loaded into \hi) the high half; position r+j is then complete for this row.
    .macro tma_mem src, r, j, lo, hi
    mov TMA_T+8*((\r)+(\j)+1)(%rsp), \hi
    mulx (\src)+8*(\j)(%rsp), %rax, %rbx
    adcx %rax, \lo
    adox %rbx, \hi
    mov \lo, TMA_T+8*((\r)+(\j))(%rsp)
    .endm

    # Row r: positions r..r+16 (\w0..\w8 and the frame) get rdx * src[0..15]. \first runs once
    # position r is complete; \w0 is not read after it and takes position r+9, the top of the
    # next row's window.
    .macro tma_row src, first, r, w0, w1, w2, w3, w4, w5, w6, w7, w8
    tmx_madd %rsp, \src, \w0, \w1, \w2, \w3, \w4, \w5, \w6, \w7, \w8
    \first \r, \w0
    mov TMA_T+8*((\r)+9)(%rsp), %rsi
    mulx (\src)+64(%rsp), %rax, %rbx
    adcx %rax, \w8
    adox %rbx, %rsi
    mov TMA_T+8*((\r)+10)(%rsp), %rcx
    mulx (\src)+72(%rsp), %rax, %rbx
    adcx %rax, %rsi
    adox %rbx, %rcx
    mov %rsi, \w0
    tma_mem \src, \r, 10, %rcx, %rsi
    tma_mem \src, \r, 11, %rsi, %rcx
    tma_mem \src, \r, 12, %rcx, %rsi
    tma_mem \src, \r, 13, %rsi, %rcx
    tma_mem \src, \r, 14, %rcx, %rsi
    tma_mem \src, \r, 15, %rsi, %rcx
    tmx_carry %rbp, %rcx
    mov %rcx, TMA_T+8*((\r)+16)(%rsp)
    .endm

    .macro tma_nothing r, w0
    .endm
    .macro tma_store r, w0
    mov \w0, TMA_T+8*(\r)(%rsp)
    .endm

    # Row r of a * b.
    .macro tma_mulrow r, w0, w1, w2, w3, w4, w5, w6, w7, w8
    xor %eax, %eax
    mov TMA_APTR(%rsp), %rdx
    mov 8*(\r)(%rdx), %rdx
    tma_row TMA_B, tma_store, \r, \w0, \w1, \w2, \w3, \w4, \w5, \w6, \w7, \w8
    .endm

    # Row r of the reduction.
    .macro tma_redrow r, w0, w1, w2, w3, w4, w5, w6, w7, w8
    mov \w0, %rdx
    imul TMA_K0(%rsp), %rdx
    xor %eax, %eax
    tma_row TMA_M, tma_nothing, \r, \w0, \w1, \w2, \w3, \w4, \w5, \w6, \w7, \w8
    .endm

    # The reduction of t (positions 0..8 in the window, 9..31 in the frame) and the result:
    # positions 16..32 (16..24 in r14, r15, rdi, r8..r13, 25..31 in the frame, 32 in rbp) are
    # below 2m, r = t - m unless that borrows with no top word to borrow from.
    .macro tma_reduce
    xor %ebp, %ebp
    tmx_rows tma_redrow, 0, 8, %rdi, %r8, %r9, %r10, %r11, %r12, %r13, %r14, %r15
    tmx_rows tma_redrow, 8, 8, %r15, %rdi, %r8, %r9, %r10, %r11, %r12, %r13, %r14
    mov %r14, TMA_T+8*16(%rsp)
    mov %r15, TMA_T+8*17(%rsp)
    mov %rdi, TMA_T+8*18(%rsp)
    mov %r8, TMA_T+8*19(%rsp)
    mov %r9, TMA_T+8*20(%rsp)
    mov %r10, TMA_T+8*21(%rsp)
    mov %r11, TMA_T+8*22(%rsp)
    mov %r12, TMA_T+8*23(%rsp)
    mov %r13, TMA_T+8*24(%rsp)
    mov TMA_RPTR(%rsp), %rdx
    mov TMA_T+8*16(%rsp), %rax
    sub TMA_M(%rsp), %rax
    mov %rax, (%rdx)
    .irp i, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15
    mov TMA_T+8*(16+\i)(%rsp), %rax
    sbb TMA_M+8*\i(%rsp), %rax
    mov %rax, 8*\i(%rdx)
    .endr
    sbb $0, %rbp
    .irp i, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15
    mov 8*\i(%rdx), %rax
    cmovc TMA_T+8*(16+\i)(%rsp), %rax
    mov %rax, 8*\i(%rdx)
    .endr
    .endm

    # void token_mont_mul16_adx(r = rdi, a = rsi, b = rdx, m = rcx, k0 = r8, n)
    .globl token_mont_mul16_adx
    .hidden token_mont_mul16_adx
    .type token_mont_mul16_adx, @function
    .p2align 5
token_mont_mul16_adx:
    tmx_enter TMA_FRAME
    mov %rsi, TMA_APTR(%rsp)
    mov %rdi, TMA_RPTR(%rsp)
    mov %r8, TMA_K0(%rsp)
    tmx_copy %rdx, TMA_B, 16
    tmx_copy %rcx, TMA_M, 16
    # t = a * b, from zero.
    pxor %xmm0, %xmm0
    .irp i, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30
    movaps %xmm0, TMA_T+8*\i(%rsp)
    .endr
    tmx_clear_window
    tmx_rows tma_mulrow, 0, 8, %rdi, %r8, %r9, %r10, %r11, %r12, %r13, %r14, %r15
    tmx_rows tma_mulrow, 8, 8, %r15, %rdi, %r8, %r9, %r10, %r11, %r12, %r13, %r14
    # Positions 16..24 of the window to the frame, 0..8 back into it.
    mov %r14, TMA_T+8*16(%rsp)
    mov %r15, TMA_T+8*17(%rsp)
    mov %rdi, TMA_T+8*18(%rsp)
    mov %r8, TMA_T+8*19(%rsp)
    mov %r9, TMA_T+8*20(%rsp)
    mov %r10, TMA_T+8*21(%rsp)
    mov %r11, TMA_T+8*22(%rsp)
    mov %r12, TMA_T+8*23(%rsp)
    mov %r13, TMA_T+8*24(%rsp)
    mov TMA_T+8*0(%rsp), %rdi
    mov TMA_T+8*1(%rsp), %r8
    mov TMA_T+8*2(%rsp), %r9
    mov TMA_T+8*3(%rsp), %r10
    mov TMA_T+8*4(%rsp), %r11
    mov TMA_T+8*5(%rsp), %r12
    mov TMA_T+8*6(%rsp), %r13
    mov TMA_T+8*7(%rsp), %r14
    mov TMA_T+8*8(%rsp), %r15
    tma_reduce
    tmx_leave TMA_FRAME
    .size token_mont_mul16_adx, .-token_mont_mul16_adx

    # Row i of the square's block a[0..7] x a[8..15]: the window \w0..\w8 (positions i+8..i+16)
    # gets a[i] * a[8..15], the carry into \w8 in rbp; \w0 is then complete and stored, and its
    # register takes position i+17, new.
    .macro tma_sqrrow r, w0, w1, w2, w3, w4, w5, w6, w7, w8
    xor %eax, %eax
    mov 8*(\r)(%rsi), %rdx
    tmx_madd %rsi, 64, \w0, \w1, \w2, \w3, \w4, \w5, \w6, \w7, \w8
    tmx_carry %rbp, \w8
    mov \w0, TMA_T+8*((\r)+8)(%rsp)
    tma_zero \w0
    .endm

    # One row of a triangle of the square: a[r] * a[r+1..], the window from position 2r+1 to
    # \top (made zero first), the carry into \top in rbp.
    .macro tma_tri r, top, w:vararg
    tma_zero \top
    xor %eax, %eax
    mov 8*(\r)(%rsi), %rdx
    tmx_madd %rsi, 8*((\r)+1), \w
    tmx_carry %rbp, \top
    .endm

    # void token_mont_sqr16_adx(r = rdi, a = rsi, m = rdx, k0 = rcx, n)
    .globl token_mont_sqr16_adx
    .hidden token_mont_sqr16_adx
    .type token_mont_sqr16_adx, @function
    .p2align 5
token_mont_sqr16_adx:
    tmx_enter TMA_FRAME
    mov %rdi, TMA_RPTR(%rsp)
    mov %rcx, TMA_K0(%rsp)
    tmx_copy %rdx, TMA_M, 16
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
    tmx_rows tma_sqrrow, 0, 8, %r15, %rdi, %r8, %r9, %r10, %r11, %r12, %r13, %r14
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
    tmx_diag TMA_T, 1, %r9, %r10
    tmx_diag TMA_T, 2, %r11, %r12
    tmx_diag TMA_T, 3, %r13, %r14
    tmx_diag TMA_T, 4, %r15, %rbp
    mov %rbp, TMA_T+8*9(%rsp)
    tmx_diag_store TMA_T, 5
    tmx_diag_store TMA_T, 6
    tmx_diag_store TMA_T, 7
    tmx_diag_store TMA_T, 8
    tmx_diag_store TMA_T, 9
    tmx_diag_store TMA_T, 10
    tmx_diag_store TMA_T, 11
    tmx_diag_store TMA_T, 12
    tmx_diag_store TMA_T, 13
    tmx_diag_store TMA_T, 14
    tmx_diag_store TMA_T, 15
    tma_reduce
    tmx_leave TMA_FRAME
    .size token_mont_sqr16_adx, .-token_mont_sqr16_adx
)");
#endif
