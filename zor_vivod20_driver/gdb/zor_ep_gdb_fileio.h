// GDB File-I/O requests of a MIPS target program.
//
// A program stores a call number and its arguments in a parameter block in its own memory
// (at the slot's `file_io_base_addr`) and executes SDBBP with code 5. When the core stops
// there, the stop poll sends the GDB "F" request built here in place of a stop reply; GDB's
// "F" answer goes to the back-end's File-I/O reply handler.
//
// Parameter block, 32-bit words in the target's byte order:
//   0 call number (0-11), 4 result, 8 errno, 12-24 arguments 0-3.
// A string argument is the address of a zero-terminated string that ends within 128 bytes.
#ifndef ZOR_EP_GDB_FILEIO_H
#define ZOR_EP_GDB_FILEIO_H

// Bytes read at a string argument's address; the string must end within them.
constexpr unsigned int ZOR_EP_FILE_IO_STR_MAX = 128;

// Writes the "F" request of the File-I/O call the core stopped at to the start of packet_buf
// (at least 40 bytes; not zero-terminated) and returns its length; 0 when the stop is no
// File-I/O call (File-I/O is off, another instruction, an unknown call number), when a string
// argument does not end within 128 bytes, or when a target read failed and the slot's exit
// rule let the program go on. The poll then sends an ordinary stop reply.
int zor_ep_gdb_file_io(char* packet_buf);

#endif
