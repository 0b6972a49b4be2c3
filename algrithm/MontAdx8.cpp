// The products of 512-bit numbers (8 limbs, the primes of RSA-1024) on mulx/adcx/adox, in the
// manner of the 16-limb products of MontAdx.cpp (read its comment first): a 16-word number t is
// made (the product, or the square from its cross products, doubled, and the squares of the
// limbs) and then reduced row by row. At this size a row of 8 products covers positions r..r+8,
// which the nine window registers rdi, r8..r15 hold whole: the rows touch memory only to read
// their multiplier's operand, and to park t's words outside the window between the two phases.
#include "algrithm/MontAdx.h"
#include "algrithm/MontAdxMacros.h"

#if defined(TOKEN_MONT_ADX)
// The frame size keeps rsp 16-aligned: 312 bytes, plus six pushes and the return address, make
// 368, a multiple of 16, which the movaps of tmx_copy and tmx_leave need. The epilogue's 18 stores
// clear offsets 16 to 303, so t's last word at 288 is cleared too, while the two pointers below 16
// stay. r and k0 go to the frame because rdi and r8 become window registers, and b and m are
// copied because rdx carries the mulx multiplier. After eight rows the window has turned eight
// places, so position 8 sits in r15, which is where tm8_park and tm8_reduce start.
__asm__(R"(
    .text
    # The stack frame, above the saved registers.
    .set TM8_APTR, 0        # a (product)
    .set TM8_RPTR, 8        # r
    .set TM8_K0, 16         # k0
    .set TM8_M, 32          # m[0..7]
    .set TM8_B, 96          # b[0..7] (product)
    .set TM8_T, 160         # t[0..16]
    .set TM8_FRAME, 312     # with the return address and six saved registers: rsp 16-aligned

    # Row r of a * b: positions r..r+8 (\w0..\w8) get a[r] * b; position r is then complete and
    # stored, and \w0 takes position r+9, zero.
    .macro tm8_mulrow r, w0, w1, w2, w3, w4, w5, w6, w7, w8
    xor %eax, %eax
    mov TM8_APTR(%rsp), %rdx
    mov 8*(\r)(%rdx), %rdx
    tmx_madd %rsp, TM8_B, \w0, \w1, \w2, \w3, \w4, \w5, \w6, \w7, \w8
    tmx_carry %rbp, \w8
    mov \w0, TM8_T+8*(\r)(%rsp)
    mov $0, \w0
    .endm

    # Row r of the reduction: positions r..r+8 get y * m, y = t[r] * k0, which makes position r
    # zero; \w0 takes position r+9 from the frame.
    .macro tm8_redrow r, w0, w1, w2, w3, w4, w5, w6, w7, w8
    mov \w0, %rdx
    imul TM8_K0(%rsp), %rdx
    xor %eax, %eax
    tmx_madd %rsp, TM8_M, \w0, \w1, \w2, \w3, \w4, \w5, \w6, \w7, \w8
    tmx_carry %rbp, \w8
    mov TM8_T+8*((\r)+9)(%rsp), \w0
    .endm

    # The reduction of t (positions 0..8 in the window, 9..16 in the frame, position 16 zero) and
    # the result: positions 8..15 (r15, rdi, r8..r13) and 16 (rbp) are below 2m; r = t - m unless
    # that borrows with no top word to borrow from.
    .macro tm8_reduce
    xor %ebp, %ebp
    tmx_rows tm8_redrow, 0, 8, %rdi, %r8, %r9, %r10, %r11, %r12, %r13, %r14, %r15
    mov TM8_RPTR(%rsp), %rdx
    mov %r15, %rax
    sub TM8_M(%rsp), %rax
    mov %rax, (%rdx)
    tm8_sbb %rdi, 1
    tm8_sbb %r8, 2
    tm8_sbb %r9, 3
    tm8_sbb %r10, 4
    tm8_sbb %r11, 5
    tm8_sbb %r12, 6
    tm8_sbb %r13, 7
    sbb $0, %rbp
    tm8_keep %r15, 0
    tm8_keep %rdi, 1
    tm8_keep %r8, 2
    tm8_keep %r9, 3
    tm8_keep %r10, 4
    tm8_keep %r11, 5
    tm8_keep %r12, 6
    tm8_keep %r13, 7
    .endm

    # Limb i of the result less m, stored; and limb i kept unreduced where the subtraction borrowed.
    .macro tm8_sbb reg, i
    mov \reg, %rax
    sbb TM8_M+8*(\i)(%rsp), %rax
    mov %rax, 8*(\i)(%rdx)
    .endm
    .macro tm8_keep reg, i
    mov 8*(\i)(%rdx), %rax
    cmovc \reg, %rax
    mov %rax, 8*(\i)(%rdx)
    .endm

    # Positions 8..15 of t from the registers \p8..\p15 to the frame, position 16 zero, and
    # positions 0..8 into the window of the reduction's first row.
    .macro tm8_park p8, p9, p10, p11, p12, p13, p14, p15
    mov \p8, TM8_T+8*8(%rsp)
    mov \p9, TM8_T+8*9(%rsp)
    mov \p10, TM8_T+8*10(%rsp)
    mov \p11, TM8_T+8*11(%rsp)
    mov \p12, TM8_T+8*12(%rsp)
    mov \p13, TM8_T+8*13(%rsp)
    mov \p14, TM8_T+8*14(%rsp)
    mov \p15, TM8_T+8*15(%rsp)
    movq $0, TM8_T+8*16(%rsp)
    mov TM8_T+8*0(%rsp), %rdi
    mov TM8_T+8*1(%rsp), %r8
    mov TM8_T+8*2(%rsp), %r9
    mov TM8_T+8*3(%rsp), %r10
    mov TM8_T+8*4(%rsp), %r11
    mov TM8_T+8*5(%rsp), %r12
    mov TM8_T+8*6(%rsp), %r13
    mov TM8_T+8*7(%rsp), %r14
    mov TM8_T+8*8(%rsp), %r15
    .endm

    # void token_mont_mul8_adx(r = rdi, a = rsi, b = rdx, m = rcx, k0 = r8, n)
    .globl token_mont_mul8_adx
    .hidden token_mont_mul8_adx
    .type token_mont_mul8_adx, @function
    .p2align 5
token_mont_mul8_adx:
    tmx_enter TM8_FRAME
    mov %rsi, TM8_APTR(%rsp)
    mov %rdi, TM8_RPTR(%rsp)
    mov %r8, TM8_K0(%rsp)
    tmx_copy %rdx, TM8_B, 8
    tmx_copy %rcx, TM8_M, 8
    # t = a * b, from zero.
    tmx_clear_window
    tmx_rows tm8_mulrow, 0, 8, %rdi, %r8, %r9, %r10, %r11, %r12, %r13, %r14, %r15
    # (a * b is below 2^1024: no carry is left in rbp.)
    tm8_park %r15, %rdi, %r8, %r9, %r10, %r11, %r12, %r13
    tm8_reduce
    tmx_leave TM8_FRAME
    .size token_mont_mul8_adx, .-token_mont_mul8_adx

    # One row of the square's cross products: a[r] * a[r+1..7], the window from position 2r+1 to
    # \top (made zero first), the carry into \top in rbp.
    .macro tm8_tri r, top, w:vararg
    xor %eax, %eax
    mov $0, \top
    mov 8*(\r)(%rsi), %rdx
    tmx_madd %rsi, 8*((\r)+1), \w
    tmx_carry %rbp, \top
    .endm

    # void token_mont_sqr8_adx(r = rdi, a = rsi, m = rdx, k0 = rcx, n)
    .globl token_mont_sqr8_adx
    .hidden token_mont_sqr8_adx
    .type token_mont_sqr8_adx, @function
    .p2align 5
token_mont_sqr8_adx:
    tmx_enter TM8_FRAME
    mov %rdi, TM8_RPTR(%rsp)
    mov %rcx, TM8_K0(%rsp)
    tmx_copy %rdx, TM8_M, 8
    xor %ebp, %ebp
    xor %r8d, %r8d
    xor %r9d, %r9d
    xor %r10d, %r10d
    xor %r11d, %r11d
    xor %r12d, %r12d
    xor %r13d, %r13d
    xor %r14d, %r14d
    # The cross products a[i] * a[j], i < j (positions 1..15): each row completes two positions,
    # which go to the frame.
    tm8_tri 0, %r15, %r8, %r9, %r10, %r11, %r12, %r13, %r14, %r15
    mov %r8, TM8_T+8*1(%rsp)
    mov %r9, TM8_T+8*2(%rsp)
    tm8_tri 1, %rdi, %r10, %r11, %r12, %r13, %r14, %r15, %rdi
    mov %r10, TM8_T+8*3(%rsp)
    mov %r11, TM8_T+8*4(%rsp)
    tm8_tri 2, %r8, %r12, %r13, %r14, %r15, %rdi, %r8
    mov %r12, TM8_T+8*5(%rsp)
    mov %r13, TM8_T+8*6(%rsp)
    tm8_tri 3, %r9, %r14, %r15, %rdi, %r8, %r9
    mov %r14, TM8_T+8*7(%rsp)
    tm8_tri 4, %r10, %rdi, %r8, %r9, %r10
    tm8_tri 5, %r11, %r9, %r10, %r11
    tm8_tri 6, %r12, %r11, %r12
    mov %r15, TM8_T+8*8(%rsp)
    mov %rdi, TM8_T+8*9(%rsp)
    mov %r8, TM8_T+8*10(%rsp)
    mov %r9, TM8_T+8*11(%rsp)
    mov %r10, TM8_T+8*12(%rsp)
    mov %r11, TM8_T+8*13(%rsp)
    mov %r12, TM8_T+8*14(%rsp)
    mov %rbp, TM8_T+8*15(%rsp)
    movq $0, TM8_T+8*16(%rsp)
    # The square: positions 0..8 stay in the window of the reduction's first row.
    xor %eax, %eax
    mov (%rsi), %rdx
    mulx %rdx, %rdi, %rbx
    mov TM8_T+8*1(%rsp), %r8
    adcx %r8, %r8
    adox %rbx, %r8
    tmx_diag TM8_T, 1, %r9, %r10
    tmx_diag TM8_T, 2, %r11, %r12
    tmx_diag TM8_T, 3, %r13, %r14
    tmx_diag TM8_T, 4, %r15, %rbp
    mov %rbp, TM8_T+8*9(%rsp)
    tmx_diag_store TM8_T, 5
    tmx_diag_store TM8_T, 6
    tmx_diag_store TM8_T, 7
    tm8_reduce
    tmx_leave TM8_FRAME
    .size token_mont_sqr8_adx, .-token_mont_sqr8_adx
)");
#endif
