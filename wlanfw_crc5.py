import sys
def crc5(data):
    c = 0x1F
    for byte in data:
        for i in range(8):
            bit = (byte >> i) & 1
            c = (c >> 1) ^ 0x14 if (c ^ bit) & 1 else c >> 1
    c ^= 0x1F
    return int('{:05b}'.format(c)[::-1], 2)
for line in open(sys.argv[1]):
    print(crc5(bytes.fromhex(line.strip())))
