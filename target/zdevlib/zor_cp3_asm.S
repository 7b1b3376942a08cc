/* zdevlib: coprocessor-3 moves of the performance counters. The assembler knows no CP3
   moves for MIPS32, so they are written out as words: mfc3/mtc3 (rs 0 and 4) move general
   register rd, ctc3 (rs 6) control register rd. Every branch delay slot is explicit, and no
   coprocessor-3 move sits in one (a core that traps them to emulate them cannot resume
   there). */
        .set    noreorder
        .set    noat
        .text

#define COP3(rs, rt, rd) .word (0x13 << 26) | ((rs) << 21) | ((rt) << 16) | ((rd) << 11)
#define MFC3(rt, rd) COP3(0, rt, rd)
#define MTC3(rt, rd) COP3(4, rt, rd)
#define CTC3(rt, rd) COP3(6, rt, rd)
#define ZERO 0
#define V0 2
#define A0 4
#define A1 5
#define T0 8


        .globl  zor_cp3_init
        .ent    zor_cp3_init
zor_cp3_init:
        mfc0    $t0, $12
        lui     $t1, 0x8000             /* Status.CU3: coprocessor 3 usable */
        or      $t0, $t0, $t1
        mtc0    $t0, $12
        nop
        nop
        nop
        CTC3(ZERO, 0)                   /* all counters stopped */
        MTC3(ZERO, 8)
        MTC3(ZERO, 9)
        MTC3(ZERO, 10)
        MTC3(ZERO, 11)
        MTC3(ZERO, 12)
        MTC3(ZERO, 13)
        MTC3(ZERO, 14)
        MTC3(ZERO, 15)
        jr      $ra
        nop
        .end    zor_cp3_init

        .globl  zor_cp3_start
        .ent    zor_cp3_start
zor_cp3_start:
        CTC3(A0, 0)
        jr      $ra
        nop
        .end    zor_cp3_start

        .globl  zor_cp3_stop
        .ent    zor_cp3_stop
zor_cp3_stop:
        CTC3(ZERO, 0)
        jr      $ra
        nop
        .end    zor_cp3_stop

        .globl  zor_cp3_save_counters
        .ent    zor_cp3_save_counters
zor_cp3_save_counters:
        CTC3(ZERO, 0)
        MFC3(T0, 8)
        sw      $t0, 0($a0)
        MFC3(T0, 9)
        sw      $t0, 4($a0)
        MFC3(T0, 10)
        sw      $t0, 8($a0)
        MFC3(T0, 11)
        sw      $t0, 12($a0)
        MFC3(T0, 12)
        sw      $t0, 16($a0)
        MFC3(T0, 13)
        sw      $t0, 20($a0)
        MFC3(T0, 14)
        sw      $t0, 24($a0)
        MFC3(T0, 15)
        jr      $ra
        sw      $t0, 28($a0)
        .end    zor_cp3_save_counters

        .globl  cp3_clear_counter
        .ent    cp3_clear_counter
cp3_clear_counter:
        MTC3(ZERO, 8)
        MTC3(ZERO, 9)
        MTC3(ZERO, 10)
        MTC3(ZERO, 11)
        MTC3(ZERO, 12)
        MTC3(ZERO, 13)
        MTC3(ZERO, 14)
        MTC3(ZERO, 15)
        jr      $ra
        nop
        .end    cp3_clear_counter

/* The three selectors: a0 0, 1, 2 or anything else (counter 3). */
#define SELECT(l0, l1, l2, l3)   \
        beqz    $a0, l0;         \
        li      $t0, 1;          \
        beq     $a0, $t0, l1;    \
        li      $t0, 2;          \
        beq     $a0, $t0, l2;    \
        nop;                     \
        b       l3;              \
        nop

        .globl  zor_cp3_get_counter_hi
        .ent    zor_cp3_get_counter_hi
zor_cp3_get_counter_hi:
        SELECT(1f, 2f, 3f, 4f)
1:      MFC3(V0, 9)
        jr      $ra
        andi    $v0, $v0, 0xFFFF
2:      MFC3(V0, 11)
        jr      $ra
        andi    $v0, $v0, 0xFFFF
3:      MFC3(V0, 13)
        jr      $ra
        andi    $v0, $v0, 0xFFFF
4:      MFC3(V0, 15)
        jr      $ra
        andi    $v0, $v0, 0xFFFF
        .end    zor_cp3_get_counter_hi

        .globl  zor_cp3_get_counter_lo
        .ent    zor_cp3_get_counter_lo
zor_cp3_get_counter_lo:
        SELECT(1f, 2f, 3f, 4f)
1:      MFC3(V0, 8)
        jr      $ra
        nop
2:      MFC3(V0, 10)
        jr      $ra
        nop
3:      MFC3(V0, 12)
        jr      $ra
        nop
4:      MFC3(V0, 14)
        jr      $ra
        nop
        .end    zor_cp3_get_counter_lo

        .globl  zor_cp3_set_counter_lo
        .ent    zor_cp3_set_counter_lo
zor_cp3_set_counter_lo:
        SELECT(1f, 2f, 3f, 4f)
1:      MTC3(A1, 8)
        jr      $ra
        nop
2:      MTC3(A1, 10)
        jr      $ra
        nop
3:      MTC3(A1, 12)
        jr      $ra
        nop
4:      MTC3(A1, 14)
        jr      $ra
        nop
        .end    zor_cp3_set_counter_lo
