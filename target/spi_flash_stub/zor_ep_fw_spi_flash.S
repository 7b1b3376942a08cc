/* SPI-flash programming stub. The debug handler places it at 0x80200000 and enters it at
   debug_entry with
       t3  flash byte address of the first page (24 bits are sent; a multiple of 64)
       t4  address of the source bytes in target memory
       gp  number of bytes to program.
   It erases the whole flash once, then programs 64-byte pages through the SPI master at
   0xB4000000 (the DesignWare APB SSI register layout). After every page t3 and t4 have advanced
   by 64, gp has dropped by 64 and the stub passes debug_spi_fast_wr_end, where the handler
   regains control; when gp has reached 0 or below the stub waits there in a loop of its own
   instead of programming past the source. No stack, no memory of its own; scratch registers
   t0, t1, t2 (the controller base), t5, t6, t7, s0 (the page size) and s1 (end of the page's
   source). Built for the in-house cores and, with ZOR_MIPS_FAMILY, for the MIPS Technologies
   ones, in both byte orders: the code only differs in the hazard barrier after the CP0 write. */
        .set    noreorder
        .set    noat

#ifdef ZOR_MIPS_FAMILY
#define CP0_HAZARD ehb
#else
#define CP0_HAZARD nop; nop; nop
#endif

/* SPI master registers */
#define SSI_CTRLR0 0x00
#define SSI_CTRLR1 0x04
#define SSI_ENR 0x08
#define SSI_SER 0x10
#define SSI_BAUDR 0x14
#define SSI_SR 0x28
#define SSI_DR 0x60
#define CTRL_TX 0x71C7     /* 8-bit frames, mode 3, transmit only */
#define CTRL_EEPROM 0x73C7 /* the same, send then receive */

/* SPI NOR commands */
#define CMD_WREN 0x06
#define CMD_WRSR 0x01
#define CMD_RDSR 0x05
#define CMD_CE 0xC7
#define CMD_PP 0x02

/* Waits until the master is idle: status bit 5 (transmission error), or bit 0 (busy) clear and
   bit 2 (transmit FIFO empty) set. */
.macro  wait_idle
1:      lw      $t5, SSI_SR($t2)
        andi    $t6, $t5, 0x20
        bnez    $t6, 2f
        andi    $t6, $t5, 0x05
        xori    $t6, $t6, 0x04
        bnez    $t6, 1b
        nop
2:
.endm

/* One frame out. */
.macro  send    value
        li      $t0, \value
        sw      $t0, SSI_DR($t2)
.endm

/* Reads the flash's status register until its write-in-progress bit is clear. */
.macro  status_poll
        sw      $zero, SSI_ENR($t2)
        sw      $zero, SSI_CTRLR1($t2)
        li      $t0, CTRL_EEPROM
        sw      $t0, SSI_CTRLR0($t2)
        li      $t0, 1
        sw      $t0, SSI_SER($t2)
        sw      $t0, SSI_ENR($t2)
3:      send    CMD_RDSR
        wait_idle
        lw      $t7, SSI_DR($t2)
        andi    $t7, $t7, 1
        bnez    $t7, 3b
        nop
.endm

/* Master off, control 0 for sending, flash selected, master on. */
.macro  tx_mode off
.if \off
        sw      $zero, SSI_ENR($t2)
.endif
        li      $t0, CTRL_TX
        sw      $t0, SSI_CTRLR0($t2)
        li      $t0, 1
        sw      $t0, SSI_SER($t2)
        sw      $t0, SSI_ENR($t2)
.endm

        .text
        .globl  debug_entry
        .ent    debug_entry
debug_entry:
        /* 1: interrupts and coprocessors off (Status AND 0x1FFFFFF0) */
        mfc0    $t0, $12
        li      $t1, 0x1FFFFFF0
        and     $t0, $t0, $t1
        mtc0    $t0, $12
        CP0_HAZARD
        lui     $t2, 0xB400
        li      $s0, 64
        /* 2: the master set up */
        sw      $zero, SSI_ENR($t2)
        li      $t0, 0x44
        sw      $t0, SSI_BAUDR($t2)
        sw      $zero, SSI_ENR($t2)
        sw      $zero, SSI_ENR($t2)
        li      $t0, CTRL_TX
        sw      $t0, SSI_CTRLR0($t2)
        li      $t0, 1
        sw      $t0, SSI_SER($t2)
        sw      $t0, SSI_ENR($t2)
        /* 3: write enable */
        send    CMD_WREN
        wait_idle
        /* 4: status register 0: no block protection */
        sw      $zero, SSI_SER($t2)
        send    CMD_WRSR
        send    0x00
        li      $t0, 1
        sw      $t0, SSI_SER($t2)
        wait_idle
        /* 5 */
        status_poll
        /* 6: write enable, chip erase */
        tx_mode 0
        send    CMD_WREN
        wait_idle
        send    CMD_CE
        wait_idle
        /* 7 */
        tx_mode 1
        send    CMD_WREN
        wait_idle
        /* 8: the chip erase completes */
        status_poll

        /* 9: one page: write enable, then the command, the address and 64 bytes queued while
           the slave select holds them, released as one transfer of 68 frames */
page:
        addu    $s1, $t4, $s0
        tx_mode 1
        send    CMD_WREN
        wait_idle
        sw      $zero, SSI_SER($t2)
        send    CMD_PP
        srl     $t0, $t3, 16
        andi    $t0, $t0, 0xFF
        sw      $t0, SSI_DR($t2)
        srl     $t0, $t3, 8
        andi    $t0, $t0, 0xFF
        sw      $t0, SSI_DR($t2)
        andi    $t0, $t3, 0xFF
        sw      $t0, SSI_DR($t2)
4:      lbu     $t0, 0($t4)
        addiu   $t4, $t4, 1
        bne     $t4, $s1, 4b
        sw      $t0, SSI_DR($t2)
        li      $t0, 1
        sw      $t0, SSI_SER($t2)
        wait_idle
        /* 10: the page program completes */
        status_poll
        /* 11 */
        addu    $t3, $t3, $s0
        subu    $gp, $gp, $s0
        .globl  debug_spi_fast_wr_end
debug_spi_fast_wr_end:
        bgtz    $gp, page
        nop
        /* All bytes programmed: wait here for the handler. */
        .globl  debug_spi_fast_wr_done
debug_spi_fast_wr_done:
        b       debug_spi_fast_wr_done
        nop
        .end    debug_entry
