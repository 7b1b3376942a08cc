// The 8051 disassembler.
#include "zor_ep_dbg_r8051_disasm.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "zor_ep_conf.h"
#include "zor_ep_dbg_r8051_ide.h"
#include "zor_ep_dbg_r8051_regs.h"
#include "zor_ep_global.h"

namespace K = r8051_arg;

// The MCS-51 instruction set by opcode. 0xA5 is the software-breakpoint trap; 0xA0 and 0xB0
// (the complemented-bit forms) print like their plain rows; 0xE2 and 0xE3 print like 0xE0.
const zor_r8051_opcode OpCodes[256] = {
    {"NOP", 1, K::NONE, K::NONE, 0, 0},              // 00
    {"AJMP ", 2, K::ADDR11, K::NONE, 1, 0},          // 01
    {"LJMP ", 3, K::ADDR16, K::NONE, 1, 0},          // 02
    {"RR A", 1, K::NONE, K::NONE, 0, 0},             // 03
    {"INC A", 1, K::NONE, K::NONE, 0, 0},            // 04
    {"INC ", 2, K::DIRECT, K::NONE, 0, 0},           // 05
    {"INC @R0", 1, K::NONE, K::NONE, 0, 0},          // 06
    {"INC @R1", 1, K::NONE, K::NONE, 0, 0},          // 07
    {"INC R0", 1, K::NONE, K::NONE, 0, 0},           // 08
    {"INC R1", 1, K::NONE, K::NONE, 0, 0},           // 09
    {"INC R2", 1, K::NONE, K::NONE, 0, 0},           // 0A
    {"INC R3", 1, K::NONE, K::NONE, 0, 0},           // 0B
    {"INC R4", 1, K::NONE, K::NONE, 0, 0},           // 0C
    {"INC R5", 1, K::NONE, K::NONE, 0, 0},           // 0D
    {"INC R6", 1, K::NONE, K::NONE, 0, 0},           // 0E
    {"INC R7", 1, K::NONE, K::NONE, 0, 0},           // 0F
    {"JBC ", 3, K::BIT, K::OFFSET, 0, 1},            // 10
    {"ACALL ", 2, K::ADDR11, K::NONE, 0, 1},         // 11
    {"LCALL ", 3, K::ADDR16, K::NONE, 0, 1},         // 12
    {"RRC A", 1, K::NONE, K::NONE, 0, 0},            // 13
    {"DEC A", 1, K::NONE, K::NONE, 0, 0},            // 14
    {"DEC ", 2, K::DIRECT, K::NONE, 0, 0},           // 15
    {"DEC @R0", 1, K::NONE, K::NONE, 0, 0},          // 16
    {"DEC @R1", 1, K::NONE, K::NONE, 0, 0},          // 17
    {"DEC R0", 1, K::NONE, K::NONE, 0, 0},           // 18
    {"DEC R1", 1, K::NONE, K::NONE, 0, 0},           // 19
    {"DEC R2", 1, K::NONE, K::NONE, 0, 0},           // 1A
    {"DEC R3", 1, K::NONE, K::NONE, 0, 0},           // 1B
    {"DEC R4", 1, K::NONE, K::NONE, 0, 0},           // 1C
    {"DEC R5", 1, K::NONE, K::NONE, 0, 0},           // 1D
    {"DEC R6", 1, K::NONE, K::NONE, 0, 0},           // 1E
    {"DEC R7", 1, K::NONE, K::NONE, 0, 0},           // 1F
    {"JB ", 3, K::BIT, K::OFFSET, 0, 1},             // 20
    {"AJMP ", 2, K::ADDR11, K::NONE, 1, 0},          // 21
    {"RET", 1, K::NONE, K::NONE, 0, 0},              // 22
    {"RL A", 1, K::NONE, K::NONE, 0, 0},             // 23
    {"ADD A, ", 2, K::IMMED, K::NONE, 0, 0},         // 24
    {"ADD A, ", 2, K::DIRECT, K::NONE, 0, 0},        // 25
    {"ADD A, @R0", 1, K::NONE, K::NONE, 0, 0},       // 26
    {"ADD A, @R1", 1, K::NONE, K::NONE, 0, 0},       // 27
    {"ADD A, R0", 1, K::NONE, K::NONE, 0, 0},        // 28
    {"ADD A, R1", 1, K::NONE, K::NONE, 0, 0},        // 29
    {"ADD A, R2", 1, K::NONE, K::NONE, 0, 0},        // 2A
    {"ADD A, R3", 1, K::NONE, K::NONE, 0, 0},        // 2B
    {"ADD A, R4", 1, K::NONE, K::NONE, 0, 0},        // 2C
    {"ADD A, R5", 1, K::NONE, K::NONE, 0, 0},        // 2D
    {"ADD A, R6", 1, K::NONE, K::NONE, 0, 0},        // 2E
    {"ADD A, R7", 1, K::NONE, K::NONE, 0, 0},        // 2F
    {"JNB ", 3, K::BIT, K::OFFSET, 0, 1},            // 30
    {"ACALL ", 2, K::ADDR11, K::NONE, 0, 1},         // 31
    {"RETI", 1, K::NONE, K::NONE, 0, 0},             // 32
    {"RLC A", 1, K::NONE, K::NONE, 0, 0},            // 33
    {"ADDC A, ", 2, K::IMMED, K::NONE, 0, 0},        // 34
    {"ADDC A, ", 2, K::DIRECT, K::NONE, 0, 0},       // 35
    {"ADDC A, @R0", 1, K::NONE, K::NONE, 0, 0},      // 36
    {"ADDC A, @R1", 1, K::NONE, K::NONE, 0, 0},      // 37
    {"ADDC A, R0", 1, K::NONE, K::NONE, 0, 0},       // 38
    {"ADDC A, R1", 1, K::NONE, K::NONE, 0, 0},       // 39
    {"ADDC A, R2", 1, K::NONE, K::NONE, 0, 0},       // 3A
    {"ADDC A, R3", 1, K::NONE, K::NONE, 0, 0},       // 3B
    {"ADDC A, R4", 1, K::NONE, K::NONE, 0, 0},       // 3C
    {"ADDC A, R5", 1, K::NONE, K::NONE, 0, 0},       // 3D
    {"ADDC A, R6", 1, K::NONE, K::NONE, 0, 0},       // 3E
    {"ADDC A, R7", 1, K::NONE, K::NONE, 0, 0},       // 3F
    {"JC ", 2, K::OFFSET, K::NONE, 0, 1},            // 40
    {"AJMP ", 2, K::ADDR11, K::NONE, 1, 0},          // 41
    {"ORL ", 2, K::DIRECT, K::A, 0, 0},              // 42
    {"ORL ", 3, K::DIRECT, K::IMMED, 0, 0},          // 43
    {"ORL A, ", 2, K::IMMED, K::NONE, 0, 0},         // 44
    {"ORL A, ", 2, K::DIRECT, K::NONE, 0, 0},        // 45
    {"ORL A, @R0", 1, K::NONE, K::NONE, 0, 0},       // 46
    {"ORL A, @R1", 1, K::NONE, K::NONE, 0, 0},       // 47
    {"ORL A, R0", 1, K::NONE, K::NONE, 0, 0},        // 48
    {"ORL A, R1", 1, K::NONE, K::NONE, 0, 0},        // 49
    {"ORL A, R2", 1, K::NONE, K::NONE, 0, 0},        // 4A
    {"ORL A, R3", 1, K::NONE, K::NONE, 0, 0},        // 4B
    {"ORL A, R4", 1, K::NONE, K::NONE, 0, 0},        // 4C
    {"ORL A, R5", 1, K::NONE, K::NONE, 0, 0},        // 4D
    {"ORL A, R6", 1, K::NONE, K::NONE, 0, 0},        // 4E
    {"ORL A, R7", 1, K::NONE, K::NONE, 0, 0},        // 4F
    {"JNC ", 2, K::OFFSET, K::NONE, 0, 1},           // 50
    {"ACALL ", 2, K::ADDR11, K::NONE, 0, 1},         // 51
    {"ANL ", 2, K::DIRECT, K::A, 0, 0},              // 52
    {"ANL ", 3, K::DIRECT, K::IMMED, 0, 0},          // 53
    {"ANL A, ", 2, K::IMMED, K::NONE, 0, 0},         // 54
    {"ANL A, ", 2, K::DIRECT, K::NONE, 0, 0},        // 55
    {"ANL A, @R0", 1, K::NONE, K::NONE, 0, 0},       // 56
    {"ANL A, @R1", 1, K::NONE, K::NONE, 0, 0},       // 57
    {"ANL A, R0", 1, K::NONE, K::NONE, 0, 0},        // 58
    {"ANL A, R1", 1, K::NONE, K::NONE, 0, 0},        // 59
    {"ANL A, R2", 1, K::NONE, K::NONE, 0, 0},        // 5A
    {"ANL A, R3", 1, K::NONE, K::NONE, 0, 0},        // 5B
    {"ANL A, R4", 1, K::NONE, K::NONE, 0, 0},        // 5C
    {"ANL A, R5", 1, K::NONE, K::NONE, 0, 0},        // 5D
    {"ANL A, R6", 1, K::NONE, K::NONE, 0, 0},        // 5E
    {"ANL A, R7", 1, K::NONE, K::NONE, 0, 0},        // 5F
    {"JZ ", 2, K::OFFSET, K::NONE, 0, 1},            // 60
    {"AJMP ", 2, K::ADDR11, K::NONE, 1, 0},          // 61
    {"XRL ", 2, K::DIRECT, K::A, 0, 0},              // 62
    {"XRL ", 3, K::DIRECT, K::IMMED, 0, 0},          // 63
    {"XRL A, ", 2, K::IMMED, K::NONE, 0, 0},         // 64
    {"XRL A, ", 2, K::DIRECT, K::NONE, 0, 0},        // 65
    {"XRL A, @R0", 1, K::NONE, K::NONE, 0, 0},       // 66
    {"XRL A, @R1", 1, K::NONE, K::NONE, 0, 0},       // 67
    {"XRL A, R0", 1, K::NONE, K::NONE, 0, 0},        // 68
    {"XRL A, R1", 1, K::NONE, K::NONE, 0, 0},        // 69
    {"XRL A, R2", 1, K::NONE, K::NONE, 0, 0},        // 6A
    {"XRL A, R3", 1, K::NONE, K::NONE, 0, 0},        // 6B
    {"XRL A, R4", 1, K::NONE, K::NONE, 0, 0},        // 6C
    {"XRL A, R5", 1, K::NONE, K::NONE, 0, 0},        // 6D
    {"XRL A, R6", 1, K::NONE, K::NONE, 0, 0},        // 6E
    {"XRL A, R7", 1, K::NONE, K::NONE, 0, 0},        // 6F
    {"JNZ ", 2, K::OFFSET, K::NONE, 0, 1},           // 70
    {"ACALL ", 2, K::ADDR11, K::NONE, 0, 1},         // 71
    {"ORL C, ", 2, K::BIT, K::NONE, 0, 0},           // 72
    {"JMP @A+DPTR", 1, K::NONE, K::NONE, 0, 0},      // 73
    {"MOV A, ", 2, K::IMMED, K::NONE, 0, 0},         // 74
    {"MOV ", 3, K::DIRECT, K::IMMED, 0, 0},          // 75
    {"MOV @R0, ", 2, K::IMMED, K::NONE, 0, 0},       // 76
    {"MOV @R1, ", 2, K::IMMED, K::NONE, 0, 0},       // 77
    {"MOV R0, ", 2, K::IMMED, K::NONE, 0, 0},        // 78
    {"MOV R1, ", 2, K::IMMED, K::NONE, 0, 0},        // 79
    {"MOV R2, ", 2, K::IMMED, K::NONE, 0, 0},        // 7A
    {"MOV R3, ", 2, K::IMMED, K::NONE, 0, 0},        // 7B
    {"MOV R4, ", 2, K::IMMED, K::NONE, 0, 0},        // 7C
    {"MOV R5, ", 2, K::IMMED, K::NONE, 0, 0},        // 7D
    {"MOV R6, ", 2, K::IMMED, K::NONE, 0, 0},        // 7E
    {"MOV R7, ", 2, K::IMMED, K::NONE, 0, 0},        // 7F
    {"SJMP ", 2, K::OFFSET, K::NONE, 1, 0},          // 80
    {"AJMP ", 2, K::ADDR11, K::NONE, 1, 0},          // 81
    {"ANL C, ", 2, K::BIT, K::NONE, 0, 0},           // 82
    {"MOVC A, @A+PC", 1, K::NONE, K::NONE, 0, 0},    // 83
    {"DIV AB", 1, K::NONE, K::NONE, 0, 0},           // 84
    {"MOV ", 3, K::DIRECT, K::DIRECT, 0, 0},         // 85
    {"MOV ", 2, K::DIRECT, K::IR0, 0, 0},            // 86
    {"MOV ", 2, K::DIRECT, K::IR1, 0, 0},            // 87
    {"MOV ", 2, K::DIRECT, K::R0, 0, 0},             // 88
    {"MOV ", 2, K::DIRECT, K::R1, 0, 0},             // 89
    {"MOV ", 2, K::DIRECT, K::R2, 0, 0},             // 8A
    {"MOV ", 2, K::DIRECT, K::R3, 0, 0},             // 8B
    {"MOV ", 2, K::DIRECT, K::R4, 0, 0},             // 8C
    {"MOV ", 2, K::DIRECT, K::R5, 0, 0},             // 8D
    {"MOV ", 2, K::DIRECT, K::R6, 0, 0},             // 8E
    {"MOV ", 2, K::DIRECT, K::R7, 0, 0},             // 8F
    {"MOV DPTR, ", 3, K::IMMED16, K::NONE, 0, 0},    // 90
    {"ACALL ", 2, K::ADDR11, K::NONE, 0, 1},         // 91
    {"MOV ", 2, K::BIT, K::C, 0, 0},                 // 92
    {"MOVC A, @A+DPTR", 1, K::NONE, K::NONE, 0, 0},  // 93
    {"SUBB A, ", 2, K::IMMED, K::NONE, 0, 0},        // 94
    {"SUBB A, ", 2, K::DIRECT, K::NONE, 0, 0},       // 95
    {"SUBB A, @R0", 1, K::NONE, K::NONE, 0, 0},      // 96
    {"SUBB A, @R1", 1, K::NONE, K::NONE, 0, 0},      // 97
    {"SUBB A, R0", 1, K::NONE, K::NONE, 0, 0},       // 98
    {"SUBB A, R1", 1, K::NONE, K::NONE, 0, 0},       // 99
    {"SUBB A, R2", 1, K::NONE, K::NONE, 0, 0},       // 9A
    {"SUBB A, R3", 1, K::NONE, K::NONE, 0, 0},       // 9B
    {"SUBB A, R4", 1, K::NONE, K::NONE, 0, 0},       // 9C
    {"SUBB A, R5", 1, K::NONE, K::NONE, 0, 0},       // 9D
    {"SUBB A, R6", 1, K::NONE, K::NONE, 0, 0},       // 9E
    {"SUBB A, R7", 1, K::NONE, K::NONE, 0, 0},       // 9F
    {"ORL C, ", 2, K::BIT, K::NONE, 0, 0},           // A0
    {"AJMP ", 2, K::ADDR11, K::NONE, 1, 0},          // A1
    {"MOV C, ", 2, K::BIT, K::NONE, 0, 0},           // A2
    {"INC DPTR", 1, K::NONE, K::NONE, 0, 0},         // A3
    {"MUL AB", 1, K::NONE, K::NONE, 0, 0},           // A4
    {"SOFTBP", 1, K::NONE, K::NONE, 0, 0},           // A5
    {"MOV @R0, ", 2, K::DIRECT, K::NONE, 0, 0},      // A6
    {"MOV @R1, ", 2, K::DIRECT, K::NONE, 0, 0},      // A7
    {"MOV R0, ", 2, K::DIRECT, K::NONE, 0, 0},       // A8
    {"MOV R1, ", 2, K::DIRECT, K::NONE, 0, 0},       // A9
    {"MOV R2, ", 2, K::DIRECT, K::NONE, 0, 0},       // AA
    {"MOV R3, ", 2, K::DIRECT, K::NONE, 0, 0},       // AB
    {"MOV R4, ", 2, K::DIRECT, K::NONE, 0, 0},       // AC
    {"MOV R5, ", 2, K::DIRECT, K::NONE, 0, 0},       // AD
    {"MOV R6, ", 2, K::DIRECT, K::NONE, 0, 0},       // AE
    {"MOV R7, ", 2, K::DIRECT, K::NONE, 0, 0},       // AF
    {"ANL C, ", 2, K::BIT, K::NONE, 0, 0},           // B0
    {"ACALL ", 2, K::ADDR11, K::NONE, 0, 1},         // B1
    {"CPL ", 2, K::BIT, K::NONE, 0, 0},              // B2
    {"CPL C", 1, K::NONE, K::NONE, 0, 0},            // B3
    {"CJNE A, ", 3, K::IMMED, K::OFFSET, 0, 1},      // B4
    {"CJNE A, ", 3, K::DIRECT, K::OFFSET, 0, 1},     // B5
    {"CJNE @R0, ", 3, K::IMMED, K::OFFSET, 0, 1},    // B6
    {"CJNE @R1, ", 3, K::IMMED, K::OFFSET, 0, 1},    // B7
    {"CJNE R0, ", 3, K::IMMED, K::OFFSET, 0, 1},     // B8
    {"CJNE R1, ", 3, K::IMMED, K::OFFSET, 0, 1},     // B9
    {"CJNE R2, ", 3, K::IMMED, K::OFFSET, 0, 1},     // BA
    {"CJNE R3, ", 3, K::IMMED, K::OFFSET, 0, 1},     // BB
    {"CJNE R4, ", 3, K::IMMED, K::OFFSET, 0, 1},     // BC
    {"CJNE R5, ", 3, K::IMMED, K::OFFSET, 0, 1},     // BD
    {"CJNE R6, ", 3, K::IMMED, K::OFFSET, 0, 1},     // BE
    {"CJNE R7, ", 3, K::IMMED, K::OFFSET, 0, 1},     // BF
    {"PUSH ", 2, K::DIRECT, K::NONE, 0, 0},          // C0
    {"AJMP ", 2, K::ADDR11, K::NONE, 1, 0},          // C1
    {"CLR ", 2, K::BIT, K::NONE, 0, 0},              // C2
    {"CLR C", 1, K::NONE, K::NONE, 0, 0},            // C3
    {"SWAP A", 1, K::NONE, K::NONE, 0, 0},           // C4
    {"XCH A, ", 2, K::DIRECT, K::NONE, 0, 0},        // C5
    {"XCH A, @R0", 1, K::NONE, K::NONE, 0, 0},       // C6
    {"XCH A, @R1", 1, K::NONE, K::NONE, 0, 0},       // C7
    {"XCH A, R0", 1, K::NONE, K::NONE, 0, 0},        // C8
    {"XCH A, R1", 1, K::NONE, K::NONE, 0, 0},        // C9
    {"XCH A, R2", 1, K::NONE, K::NONE, 0, 0},        // CA
    {"XCH A, R3", 1, K::NONE, K::NONE, 0, 0},        // CB
    {"XCH A, R4", 1, K::NONE, K::NONE, 0, 0},        // CC
    {"XCH A, R5", 1, K::NONE, K::NONE, 0, 0},        // CD
    {"XCH A, R6", 1, K::NONE, K::NONE, 0, 0},        // CE
    {"XCH A, R7", 1, K::NONE, K::NONE, 0, 0},        // CF
    {"POP ", 2, K::DIRECT, K::NONE, 0, 0},           // D0
    {"ACALL ", 2, K::ADDR11, K::NONE, 0, 1},         // D1
    {"SETB ", 2, K::BIT, K::NONE, 0, 0},             // D2
    {"SETB C", 1, K::NONE, K::NONE, 0, 0},           // D3
    {"DA A", 1, K::NONE, K::NONE, 0, 0},             // D4
    {"DJNZ ", 3, K::DIRECT, K::OFFSET, 0, 1},        // D5
    {"XCHD A, @R0", 1, K::NONE, K::NONE, 0, 0},      // D6
    {"XCHD A, @R1", 1, K::NONE, K::NONE, 0, 0},      // D7
    {"DJNZ R0, ", 2, K::OFFSET, K::NONE, 0, 1},      // D8
    {"DJNZ R1, ", 2, K::OFFSET, K::NONE, 0, 1},      // D9
    {"DJNZ R2, ", 2, K::OFFSET, K::NONE, 0, 1},      // DA
    {"DJNZ R3, ", 2, K::OFFSET, K::NONE, 0, 1},      // DB
    {"DJNZ R4, ", 2, K::OFFSET, K::NONE, 0, 1},      // DC
    {"DJNZ R5, ", 2, K::OFFSET, K::NONE, 0, 1},      // DD
    {"DJNZ R6, ", 2, K::OFFSET, K::NONE, 0, 1},      // DE
    {"DJNZ R7, ", 2, K::OFFSET, K::NONE, 0, 1},      // DF
    {"MOVX A, @DPTR", 1, K::NONE, K::NONE, 0, 0},    // E0
    {"AJMP ", 2, K::ADDR11, K::NONE, 1, 0},          // E1
    {"MOVX A, @DPTR", 1, K::NONE, K::NONE, 0, 0},    // E2
    {"MOVX A, @DPTR", 1, K::NONE, K::NONE, 0, 0},    // E3
    {"CLR A", 1, K::NONE, K::NONE, 0, 0},            // E4
    {"MOV A, ", 2, K::DIRECT, K::NONE, 0, 0},        // E5
    {"MOV A, @R0", 1, K::NONE, K::NONE, 0, 0},       // E6
    {"MOV A, @R1", 1, K::NONE, K::NONE, 0, 0},       // E7
    {"MOV A, R0", 1, K::NONE, K::NONE, 0, 0},        // E8
    {"MOV A, R1", 1, K::NONE, K::NONE, 0, 0},        // E9
    {"MOV A, R2", 1, K::NONE, K::NONE, 0, 0},        // EA
    {"MOV A, R3", 1, K::NONE, K::NONE, 0, 0},        // EB
    {"MOV A, R4", 1, K::NONE, K::NONE, 0, 0},        // EC
    {"MOV A, R5", 1, K::NONE, K::NONE, 0, 0},        // ED
    {"MOV A, R6", 1, K::NONE, K::NONE, 0, 0},        // EE
    {"MOV A, R7", 1, K::NONE, K::NONE, 0, 0},        // EF
    {"MOVX @DPTR, A", 1, K::NONE, K::NONE, 0, 0},    // F0
    {"ACALL ", 2, K::ADDR11, K::NONE, 0, 1},         // F1
    {"MOVX @R0, A", 1, K::NONE, K::NONE, 0, 0},      // F2
    {"MOVX @R1, A", 1, K::NONE, K::NONE, 0, 0},      // F3
    {"CPL A", 1, K::NONE, K::NONE, 0, 0},            // F4
    {"MOV ", 2, K::DIRECT, K::A, 0, 0},              // F5
    {"MOV @R0, A", 1, K::NONE, K::NONE, 0, 0},       // F6
    {"MOV @R1, A", 1, K::NONE, K::NONE, 0, 0},       // F7
    {"MOV R0, A", 1, K::NONE, K::NONE, 0, 0},        // F8
    {"MOV R1, A", 1, K::NONE, K::NONE, 0, 0},        // F9
    {"MOV R2, A", 1, K::NONE, K::NONE, 0, 0},        // FA
    {"MOV R3, A", 1, K::NONE, K::NONE, 0, 0},        // FB
    {"MOV R4, A", 1, K::NONE, K::NONE, 0, 0},        // FC
    {"MOV R5, A", 1, K::NONE, K::NONE, 0, 0},        // FD
    {"MOV R6, A", 1, K::NONE, K::NONE, 0, 0},        // FE
    {"MOV R7, A", 1, K::NONE, K::NONE, 0, 0},        // FF
};

const char* const SFRnames[128] = {
    "P0",      "SP",    "DPL",     "DPH",     "0x84",    "0x85",      "WDTREL",   "PCON",
    "TCON",    "TMOD",  "TL0",     "TL1",     "TH0",     "TH1",       "CKCON",    "0x8F",
    "P1",      "0x91",  "DPS",     "DPC",     "PAGESEL", "D_PAGESEL", "0x96",     "0x97",
    "S0CON",   "S0BUF", "IEN2",    "S1CON",   "S1BUF",   "S1RELL",    "0x9E",     "0x9F",
    "P2",      "DMAS0", "DMAS1",   "DMAS2",   "DMAT0",   "DMAT1",     "DMAT2",    "0xA7",
    "IEN0",    "IP0",   "S0RELL",  "0xAB",    "0xAC",    "0xAD",      "0xAE",     "0xAF",
    "P3",      "DMAC0", "DMAC1",   "DMAC2",   "DMASEL",  "DMAM0",     "DMAM1",    "0xB7",
    "IP/IEN1", "IP1",   "S0RELH",  "S1RELH",  "0xBC",    "0xBD",      "0xBE",     "IRCON2",
    "IRCON",   "CCEN",  "CCL1",    "CCH1",    "CCL2",    "CCH2",      "CCL3",     "CCH3",
    "T2CON",   "0xC9",  "CRCL",    "CRCH",    "TL2",     "TH2",       "RTCSEL",   "RTCDAT",
    "PSW",     "IEN4",  "I2C2DAT", "I2C2ADR", "I2C2CON", "I2C2STA",   "SMB2_SEL", "SMB2_DST",
    "ADCON",   "0xD9",  "I2CDAT",  "I2CADR",  "I2CCON",  "I2CSTA",    "SMB_SEL",  "SMB_DST",
    "ACC",     "SPSTA", "SPCON",   "SPDAT",   "SPSSN",   "0xE5",      "0xE6",     "0xE7",
    "0xE8",    "MD0",   "MD1",     "MD2",     "MD3",     "MD4",       "MD5",      "ARCON",
    "B",       "0xF1",  "0xF2",    "0xF3",    "0xF4",    "0xF5",      "0xF6",     "0xF7",
    "0xF8",    "0xF9",  "0xFA",    "0xFB",    "0xFC",    "0xFD",      "0xFE",     "0xFF",
};

namespace {

bool is_target(int kind)
{
    return kind == K::ADDR11 || kind == K::ADDR16 || kind == K::OFFSET;
}

}  // namespace

int interpretArgument(int* value, const unsigned char* bytes, int kind, unsigned int at,
                      unsigned char opcode)
{
    const unsigned int len = static_cast<unsigned int>(OpCodes[opcode].length);
    switch (kind) {
        case K::ADDR11:
            *value = static_cast<int>(((opcode & 0xE0u) << 3) + bytes[0] + ((len + at) & 0xF800u));
            return 1;
        case K::ADDR16:
        case K::IMMED16:
            *value = (bytes[0] << 8) | bytes[1];
            return 2;
        case K::DIRECT:
        case K::IMMED:
        case K::BIT:
            *value = bytes[0];
            return 1;
        case K::OFFSET:
            // The instruction's address keeps its space byte and bank tag.
            *value = static_cast<int>(
                len + at + static_cast<unsigned int>(static_cast<signed char>(bytes[0])));
            return 1;
        default:
            *value = 0;
            return 0;
    }
}

void printArgument(int kind, int value, char* out, size_t size)
{
    const unsigned int v = static_cast<unsigned int>(value);
    if (size == 0) return;
    out[0] = '\0';
    switch (kind) {
        case K::ADDR11:
        case K::ADDR16:
        case K::OFFSET:
            if ((v & 0xFFFF) >= 0x8000)
                // An untagged target in the banked window shows bank 0x80: the tag is 8 bits.
                std::snprintf(out, size, " B%02X:0x%04X ", (((v >> 16) & 0xFF) - 0x80) & 0xFF,
                              v & 0xFFFF);
            else
                std::snprintf(out, size, " C:0x%04X ", v & 0xFFFF);
            break;
        case K::DIRECT:
            if ((v & 0xFF) > 127)
                std::snprintf(out, size, "%s", SFRnames[(v & 0xFF) - 0x80]);
            else
                std::snprintf(out, size, "0x%02X", v & 0xFF);
            break;
        case K::IMMED:
            std::snprintf(out, size, "#0x%02X", v & 0xFF);
            break;
        case K::IMMED16:
            std::snprintf(out, size, "#0x%04X", v & 0xFFFF);
            break;
        case K::BIT:
            if ((v & 0xFF) > 127)
                std::snprintf(out, size, "%s.%u", SFRnames[(v & 0xF8) - 0x80], v & 7);
            else
                std::snprintf(out, size, "0x%X.%u", 0x20 + (v & 0xFF) / 8, (v & 0xFF) % 8);
            break;
        case K::A:
            std::snprintf(out, size, "A");
            break;
        case K::C:
            std::snprintf(out, size, "C");
            break;
        case K::IR0:
            std::snprintf(out, size, "@R0");
            break;
        case K::IR1:
            std::snprintf(out, size, "@R1");
            break;
        default:
            if (kind >= K::R0 && kind <= K::R7) std::snprintf(out, size, "R%d", kind - K::R0);
            break;
    }
}

zor_r8051_instr r_8051_disasm_pre(const unsigned char* code, unsigned int off,
                                  unsigned int curAddress, char* text, size_t size)
{
    const unsigned char op = code[off];
    const zor_r8051_opcode& row = OpCodes[op];
    zor_r8051_instr in{};
    in.name = row.name;
    in.length = row.length;
    in.arg1Type = row.arg1;
    in.arg2Type = row.arg2;
    in.isJump = row.isJump;
    in.isCondJump = row.isCondJump;
    const int n1 = interpretArgument(&in.arg1, code + off + 1, row.arg1, curAddress, op);
    (void)interpretArgument(&in.arg2, code + off + 1 + n1, row.arg2, curAddress, op);
    if (is_target(row.arg2))
        in.addr = static_cast<unsigned int>(in.arg2);
    else if (is_target(row.arg1))
        in.addr = static_cast<unsigned int>(in.arg1);
    char t1[24], t2[24];
    printArgument(row.arg1, in.arg1, t1, sizeof t1);
    printArgument(row.arg2, in.arg2, t2, sizeof t2);
    // MOV direct,direct is encoded source first.
    const char* first = op == 0x85 ? t2 : t1;
    const char* second = op == 0x85 ? t1 : t2;
    if (second[0] != '\0')
        std::snprintf(text, size, "%s %s, %s", row.name, first, second);
    else
        std::snprintf(text, size, "%s %s", row.name, first);
    return in;
}

int getByteBia(int type)
{
    if (type == 0 || (type >= 8 && type <= 11)) return 4;
    if (type >= 4 && type <= 7) return 2;
    return 1;
}

void r8051CodeDisassembly(const unsigned char* code, unsigned int startingAddr,
                          unsigned int totalBytes)
{
    std::vector<parsedInstr> iHeader;
    unsigned int at = startingAddr;
    for (unsigned int off = 0; off < totalBytes;) {
        const unsigned int len = static_cast<unsigned int>(OpCodes[code[off]].length);
        if (off + len > totalBytes) break;
        parsedInstr p{};
        (void)r_8051_disasm_pre(code, off, at, p.instrCont, sizeof p.instrCont);
        p.instrLen = static_cast<unsigned char>(len);
        p.curAddr = at;
        std::memcpy(p.insrBinary, code + off, len);
        iHeader.push_back(p);
        at += len;
        off += len;
    }
    const size_t lines = totalBytes / 3 < iHeader.size() ? totalBytes / 3 : iHeader.size();
    for (size_t i = 0; i < lines; ++i) {
        const parsedInstr& p = iHeader[i];
        char where[24], bytes[16] = {};
        zor_ep_8051_addr_text(p.curAddr, where, sizeof where);
        for (unsigned int k = 0; k < 3; ++k) {
            if (k < p.instrLen)
                std::snprintf(bytes + 3 * k, 4, "%02X ", p.insrBinary[k]);
            else
                std::memcpy(bytes + 3 * k, "   ", 4);
        }
        zor_ep_glb_printf(i == 0 ? "   -->   %s  %s  %s\n" : "\t %s  %s  %s\n", where, bytes,
                          p.instrCont);
    }
}

void zor_r8051_disassemble_at_pc(unsigned int n)
{
    const unsigned int pc = static_cast<unsigned int>(REG51.nPC);
    std::vector<unsigned char> code(3 * static_cast<size_t>(n) + 3, 0);
    (void)zor_r8051_mem_read(0xFF000000u | (pc & 0xFFFFFFu), code.data(), 3 * n);
    r8051CodeDisassembly(code.data(), pc, 3 * n);
}
