/* Parallel-flash programming stub. The driver copies it into target RAM and runs it, block
   after block, entered 4 bytes after its start with
       s0  flash address to program
       s2  flash base (where the command cycles go)
       s4  source address of the data in target RAM
       s5  number of bytes.
   It programs the bytes halfword by halfword with the AMD-style command sequence (0xAA at
   0xAAA, 0x55 at 0x554, 0xA0 at 0xAAA, then the data), waits until each reads back (bounded),
   counts s5 down as it goes, and waits in a loop of its own once s5 is 0 or below: the driver
   follows s5 and breaks in. Flash addresses are used through kseg1 (uncached). Built for the
   in-house cores and, with ZOR_MIPS_FAMILY, for the MIPS Technologies ones, in both byte
   orders: the code only differs in the barrier after the data write. */
        .set    noreorder
        .set    noat

#ifdef ZOR_MIPS_FAMILY
#define WRITE_BARRIER sync
#else
#define WRITE_BARRIER nop
#endif

        .text
        .globl  stub_header
stub_header:
        .word   0x5A4F5246              /* header word: the driver enters after it */

        .globl  debug_entry
        .ent    debug_entry
debug_entry:
        /* flash addresses into kseg1 */
        lui     $t9, 0x1FFF
        ori     $t9, $t9, 0xFFFF
        lui     $t8, 0xA000
        and     $s0, $s0, $t9
        or      $s0, $s0, $t8
        and     $s2, $s2, $t9
        or      $s2, $s2, $t8
next:
        blez    $s5, done
        nop
        lhu     $t0, 0($s4)
        li      $t1, 0xAA
        sh      $t1, 0xAAA($s2)
        li      $t1, 0x55
        sh      $t1, 0x554($s2)
        li      $t1, 0xA0
        sh      $t1, 0xAAA($s2)
        sh      $t0, 0($s0)
        WRITE_BARRIER
        li      $t2, 100000             /* read-back bound */
1:      lhu     $t1, 0($s0)
        beq     $t1, $t0, 2f
        addiu   $t2, $t2, -1
        bnez    $t2, 1b
        nop
2:      addiu   $s4, $s4, 2
        addiu   $s0, $s0, 2
        b       next
        addiu   $s5, $s5, -2
        .globl  debug_flash_wr_done
done:
debug_flash_wr_done:
        b       debug_flash_wr_done
        nop
        .end    debug_entry
