// The 8051 image readers, the symbol lookups and the symbol listing.
#include "zor_ep_dbg_r8051_image.h"

#include <sys/stat.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "zor_ep_conf.h"
#include "zor_ep_dbg_r8051_ide.h"  // zor_r8051_mem_read
#include "zor_ep_global.h"

omfcell* omfheader = nullptr;
omf51cell_22* omf51cell_22_head = nullptr;
downloadList* dheader = nullptr;
char omfname_opened[256] = {};
time_t lastModifiedTime = 0;

namespace {

constexpr unsigned int kWalkMax = 0x3E8016D;  // records a search or walk of the debug items takes

// Appends a copy of the template at the tail.
template <typename T>
T* append(T* head, const T* tmpl)
{
    T* n = new T(*tmpl);
    n->next = nullptr;
    n->prev = nullptr;
    if (head == nullptr) return n;
    T* t = head;
    while (t->next != nullptr) t = t->next;
    t->next = n;
    n->prev = t;
    return head;
}

time_t mtime_of(FILE* fp)
{
    struct stat st {};
    return fstat(fileno(fp), &st) == 0 ? st.st_mtime : 0;
}

void say(const char* text)
{
    zor_ep_glb_puts(text);
}

unsigned int le16(const unsigned char* p)
{
    return p[0] | (p[1] << 8);
}

int sbyte(unsigned char b)
{
    return static_cast<signed char>(b);
}

// The bank tag of a content record's segment byte (0: none).
unsigned int segment_tag(unsigned char s)
{
    return s == 0 ? 0u : static_cast<unsigned int>(sbyte(s) + 0x70) & 0xFFu;
}

void copy_name(char* out, const unsigned char* from, unsigned int n)
{
    if (n > 255) n = 255;
    std::memcpy(out, from, n);
    out[n] = '\0';
}

}  // namespace

// ---- the list family ------------------------------------------------------------------------

memList* zor_ep_link_8051_mem_create_nod_T(memList* head, const memList* tmpl)
{
    return append(head, tmpl);
}

downloadList* zor_ep_link_8051_mem_create_nod_T(downloadList* head, const downloadList* tmpl)
{
    return append(head, tmpl);
}

memList* zor_ep_link_8051_mem_sort_by_addr_T(memList* head)
{
    // Selection sort into a new order: of equal addresses the earlier piece stays first.
    memList* sorted = nullptr;
    memList* tail = nullptr;
    while (head != nullptr) {
        memList* min = head;
        for (memList* p = head->next; p != nullptr; p = p->next)
            if (p->nAdr < min->nAdr) min = p;
        if (min->prev != nullptr)
            min->prev->next = min->next;
        else
            head = min->next;
        if (min->next != nullptr) min->next->prev = min->prev;
        min->prev = tail;
        min->next = nullptr;
        (tail != nullptr ? tail->next : sorted) = min;
        tail = min;
    }
    return sorted;
}

void zor_ep_link_8051_mem_merge_by_addr_T(memList* pieces, downloadList** dl)
{
    // Clusters: a piece joins the one before when it starts at most one byte after that one's
    // last byte (so on it, or right after it).
    unsigned int cl = 0;
    for (memList* p = pieces; p != nullptr; p = p->next) {
        if (p->prev != nullptr) {
            const unsigned int last = p->prev->nAdr + p->prev->nMany - 1;
            if (static_cast<unsigned int>(p->nAdr - last) > 1) ++cl;
        }
        p->clNum = cl;
    }
    for (memList* p = pieces; p != nullptr;) {
        const unsigned int base = p->nAdr;
        unsigned int end = base;
        memList* q = p;
        for (; q != nullptr && q->clNum == p->clNum; q = q->next) {
            const unsigned int e = q->nAdr + q->nMany;
            if (e > end) end = e;
        }
        downloadList blk{};
        blk.nAdr = base;
        blk.nMany = end - base;
        blk.memContent = new unsigned char[blk.nMany + 4]();
        // Each piece at its own offset, a later one over an earlier one.
        for (memList* r = p; r != q; r = r->next)
            if (r->nMany > 0)
                std::memcpy(blk.memContent + (r->nAdr - base), r->memContent, r->nMany);
        *dl = append(*dl, &blk);
        p = q;
    }
}

void zor_ep_link_8051_mem_delete_all_nod_T(memList** head, bool with_content)
{
    while (*head != nullptr) {
        memList* n = (*head)->next;
        if (with_content) delete[](*head)->memContent;
        delete *head;
        *head = n;
    }
}

void zor_ep_link_8051_mem_delete_all_nod_T(downloadList** head)
{
    while (*head != nullptr) {
        downloadList* n = (*head)->next;
        delete[](*head)->memContent;
        delete *head;
        *head = n;
    }
}

memList* zor_ep_link_8051_mem_create_nod(memList* head, const memList* tmpl)
{
    return zor_ep_link_8051_mem_create_nod_T(head, tmpl);
}

downloadList* zor_ep_link_8051_downloadmem_create_nod(downloadList* head, const downloadList* tmpl)
{
    return zor_ep_link_8051_mem_create_nod_T(head, tmpl);
}

memList* zor_ep_link_8051_mem_sort_by_addr(memList* head)
{
    return zor_ep_link_8051_mem_sort_by_addr_T(head);
}

void zor_ep_link_8051_mem_merge_by_addr(memList* pieces, downloadList** dl)
{
    zor_ep_link_8051_mem_merge_by_addr_T(pieces, dl);
}

void zor_ep_link_8051_mem_delete_all_nod(memList** head, bool with_content)
{
    zor_ep_link_8051_mem_delete_all_nod_T(head, with_content);
}

void zor_ep_link_8051_mem_delete_all_nod_T(omfcell** head)
{
    while (*head != nullptr) {
        omfcell* n = (*head)->next;
        delete[](*head)->memContent;
        delete *head;
        *head = n;
    }
}

namespace {

void free_symbols(omf51cell_symbol** head)
{
    while (*head != nullptr) {
        omf51cell_symbol* n = (*head)->next;
        delete *head;
        *head = n;
    }
}

}  // namespace

void zor_ep_link_8051_omf51_22_delete_all_nod(omf51cell_22** head)
{
    while (*head != nullptr) {
        omf51cell_22* n = (*head)->next;
        free_symbols(&(*head)->omf51cell_symbol_header);
        delete *head;
        *head = n;
    }
}

void zor_ep_link_8051_mem_show_by_order(const memList* head)
{
    for (const memList* p = head; p != nullptr; p = p->next)
        zor_ep_glb_printf("nAdr 0x%08x nMany 0x%x clNum 0x%x\n", p->nAdr, p->nMany, p->clNum);
}

void zor_ep_link_8051_free_all(void)
{
    zor_ep_link_8051_mem_delete_all_nod_T(&omfheader);
    zor_ep_link_8051_mem_delete_all_nod_T(&dheader);
    zor_ep_link_8051_omf51_22_delete_all_nod(&omf51cell_22_head);
    zor_ep_link_8051_bp_delete_all_nod(&pBhead);
}

// ---- OMF-51 ---------------------------------------------------------------------------------

int zor_ep_link_8051_mem_parse_omf51_all(downloadList** dl, omfcell** raw, omf51cell_22** mods,
                                         const char* name)
{
    if (!config[acc_num].is_8051) {
        say("\"l OMF-51 file \" only applies to device r8051xc2");
        return 1;
    }
    FILE* fp = zor_ep_glb_fopen(name, "rb", TRUE);
    if (fp == nullptr) return -1;
    const time_t mt = mtime_of(fp);
    if (std::strcmp(name, omfname_opened) == 0 && *raw != nullptr && *mods != nullptr &&
        *dl != nullptr && mt == lastModifiedTime) {
        std::fclose(fp);
        return 0;
    }
    if (*raw != nullptr || *mods != nullptr || *dl != nullptr || pBhead != nullptr) {
        zor_ep_link_8051_mem_delete_all_nod_T(raw);
        zor_ep_link_8051_omf51_22_delete_all_nod(mods);
        zor_ep_link_8051_mem_delete_all_nod_T(dl);
        zor_ep_link_8051_bp_delete_all_nod(&pBhead);
    }
    for (;;) {
        unsigned char h[3];
        if (std::fread(h, 1, 3, fp) != 3) break;
        omfcell c{};
        c.recType = h[0];
        c.recLength = le16(h + 1);
        c.memContent = new unsigned char[c.recLength > 0 ? c.recLength : 1]();
        if (std::fread(c.memContent, 1, c.recLength, fp) != c.recLength) {
            delete[] c.memContent;  // a cut record ends the file
            break;
        }
        c.checkSum = c.recLength > 0 ? c.memContent[c.recLength - 1] : 0;
        *raw = append(*raw, &c);
    }
    lastModifiedTime = mt;
    std::snprintf(omfname_opened, sizeof omfname_opened, "%s", name);
    std::fclose(fp);
    return 0;
}

int zor_ep_link_8051_mem_parse_omf51_22(omf51cell_22** mods, omfcell* raw)
{
    if (*mods != nullptr) return 0;
    for (omfcell* start = raw; start != nullptr; start = start->next) {
        if (start->recType != 0x10 || start->recLength < 2 || start->memContent[0] != 0) continue;
        omf51cell_22 mod{};
        unsigned int steps = 0;
        omfcell* n = start;
        for (; n != nullptr && n->recType != 0x24; n = n->next)
            if (++steps > kWalkMax) {
                say("Error 1 while parsing symbols!");
                return -2;
            }
        if (n == nullptr) return 0;
        // Name: its length at byte 3, the characters from byte 4, all before the checksum.
        if (n->recLength >= 5 && n->memContent[3] <= 127 &&
            4u + n->memContent[3] <= n->recLength - 1) {
            copy_name(mod.moduleName, n->memContent + 4, n->memContent[3]);
        } else {
            say("OMF-51 module name record is cut short: name left empty.");
        }
        steps = 0;
        omfcell* w = start;
        for (; w != nullptr; w = w->next) {
            if (++steps > kWalkMax) {
                say("Error 2 while parsing symbols!");
                free_symbols(&mod.omf51cell_symbol_header);
                return -2;
            }
            if (w != start && w->recType == 0x10 && w->recLength >= 2 && w->memContent[0] == 3) {
                *mods = append(*mods, &mod);
                break;
            }
            if (w->recType != 0x22 || w->recLength < 2) continue;
            const unsigned char def = w->memContent[0];
            if (def != 0 && def != 1) continue;
            const unsigned int body = w->recLength - 1;  // before the checksum
            for (unsigned int at = 1; at + 2 < w->recLength && at < body;) {
                const unsigned char* e = w->memContent + at;
                if (at + 6 > body || e[5] > 127 || at + 6 + e[5] > body) {
                    say("OMF-51 debug item runs past its record: rest of the record skipped.");
                    break;
                }
                omf51cell_symbol s{};
                s.DefType = def;
                s.segID = sbyte(e[0]);
                s.symInfo = sbyte(e[1]);
                s.symOffset = le16(e + 2);
                s.symByteLen = sbyte(e[4]);
                copy_name(s.symbolNames, e + 6, e[5]);
                mod.omf51cell_symbol_header = append(mod.omf51cell_symbol_header, &s);
                at += 6 + e[5];
            }
        }
        if (w == nullptr) {
            // The list ended inside the module: what was gathered is not kept.
            free_symbols(&mod.omf51cell_symbol_header);
            return 0;
        }
    }
    return 0;
}

int zor_ep_link_8051_mem_parse_omf51_06_22(downloadList** dl, omfcell** raw, omf51cell_22** mods,
                                           const char* name)
{
    const int r = zor_ep_link_8051_mem_parse_omf51_all(dl, raw, mods, name);
    if (r == -1) return -1;
    if (r == 1) return 1;
    memList* pieces = nullptr;
    for (omfcell* c = *raw; c != nullptr; c = c->next) {
        if (c->recType != 0x06) continue;
        if (c->recLength < 4) {
            say("OMF-51 content record shorter than its header: skipped.");
            continue;
        }
        memList p{};
        const unsigned int off = le16(c->memContent + 1);
        p.nAdr = (segment_tag(c->memContent[0]) << 16) | off;
        p.nMany = c->recLength - 4;
        p.memContent = c->memContent + 3;
        pieces = append(pieces, &p);
    }
    pieces = zor_ep_link_8051_mem_sort_by_addr_T(pieces);
    zor_ep_link_8051_mem_merge_by_addr_T(pieces, dl);
    zor_ep_link_8051_mem_delete_all_nod_T(&pieces, false);
    return zor_ep_link_8051_mem_parse_omf51_22(mods, *raw) == -2 ? -1 : 0;
}

// ---- Intel HEX --------------------------------------------------------------------------------

namespace {

bool hex_pair(const char* p, unsigned int* v)
{
    const int hi = zor_ep_from_hex(p[0]);
    const int lo = hi == ZOR_EP_NOT_HEX ? ZOR_EP_NOT_HEX : zor_ep_from_hex(p[1]);
    if (lo == ZOR_EP_NOT_HEX) return false;
    *v = static_cast<unsigned int>(hi * 16 + lo);
    return true;
}

}  // namespace

int zor_ep_link_8051_mem_parse_hex(downloadList** dl, const char* name)
{
    FILE* fp = zor_ep_glb_fopen(name, "r", TRUE);
    if (fp == nullptr) return -1;
    memList* pieces = nullptr;
    std::string line;
    int number = 0;
    bool bad = false;
    for (int ch = 0; ch != EOF && !bad;) {
        line.clear();
        while ((ch = std::fgetc(fp)) != EOF && ch != '\n') line.push_back(static_cast<char>(ch));
        ++number;
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
            line.pop_back();
        if (line.empty() || line[0] != ':') continue;
        std::string upper = line;
        for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (upper == ":00000001FF") break;
        const size_t digits = line.size() - 1;
        unsigned int count = 0, ah = 0, al = 0, type = 0;
        if (digits % 2 != 0 || digits < 10 || !hex_pair(&line[1], &count) ||
            !hex_pair(&line[3], &ah) || !hex_pair(&line[5], &al) || !hex_pair(&line[7], &type) ||
            digits != 10 + 2 * count) {
            zor_ep_glb_printf("%s: line %d is no Intel HEX record of whole bytes.\n", name, number);
            bad = true;
            break;
        }
        std::vector<unsigned char> bytes(count + 1);
        unsigned int sum = count + ah + al + type;
        for (unsigned int i = 0; i <= count; ++i) {
            unsigned int v = 0;
            if (!hex_pair(&line[9 + 2 * i], &v)) {
                bad = true;
                break;
            }
            bytes[i] = static_cast<unsigned char>(v);
            sum += v;
        }
        if (bad || (sum & 0xFF) != 0) {
            zor_ep_glb_printf("%s: line %d has a bad checksum.\n", name, number);
            bad = true;
            break;
        }
        // Extended-address and start records carry no code: they are not written anywhere.
        if (type != 0 || count == 0) continue;
        memList p{};
        p.nAdr = ah << 8 | al;
        p.nMany = count;
        p.memContent = new unsigned char[count];
        std::memcpy(p.memContent, bytes.data(), count);
        pieces = append(pieces, &p);
    }
    std::fclose(fp);
    if (bad) {
        zor_ep_glb_printf("%s is not loaded.\n", name);
        zor_ep_link_8051_mem_delete_all_nod_T(&pieces, true);
        return -3;
    }
    if (omfheader != nullptr || omf51cell_22_head != nullptr || *dl != nullptr) {
        zor_ep_link_8051_mem_delete_all_nod_T(&omfheader);
        zor_ep_link_8051_omf51_22_delete_all_nod(&omf51cell_22_head);
        zor_ep_link_8051_mem_delete_all_nod_T(dl);
        zor_ep_link_8051_bp_delete_all_nod(&pBhead);
    }
    pieces = zor_ep_link_8051_mem_sort_by_addr_T(pieces);
    zor_ep_link_8051_mem_merge_by_addr_T(pieces, dl);
    zor_ep_link_8051_mem_delete_all_nod_T(&pieces, true);
    return 0;
}

int zor_ep_link_8051_mem_hex2bin(downloadList* dl)
{
    for (const downloadList* b = dl; b != nullptr; b = b->next) {
        char name[32];
        std::snprintf(name, sizeof name, "_%06X.bin", b->nAdr);
        FILE* fp = std::fopen(name, "wb");
        const bool ok = fp != nullptr && std::fwrite(b->memContent, 1, b->nMany, fp) == b->nMany;
        if (fp != nullptr) std::fclose(fp);
        if (!ok) {
            say("Error creating bin file from hex !");
            return -1;
        }
    }
    return 0;
}

int zor_ep_link_8051_file_omf51(const char* name)
{
    downloadList* dl = nullptr;
    omfcell* raw = nullptr;
    omf51cell_22* mods = nullptr;
    const int r = zor_ep_link_8051_mem_parse_omf51_06_22(&dl, &raw, &mods, name);
    if (r == -1 && raw == nullptr) {
        zor_ep_glb_printf("Open file \"%s\" failed: no such file!\n", name);
        return -1;
    }
    for (const downloadList* b = dl; b != nullptr; b = b->next) {
        std::vector<unsigned char> code(b->nMany + 4u, 0);
        (void)zor_r8051_mem_read(0xFF000000u | (b->nAdr & 0xFFFFFFu), code.data(), b->nMany);
        if (std::memcmp(code.data(), b->memContent, b->nMany) != 0) {
            say("The OMF-51 file does not match the code existing in the target.");
            zor_ep_link_8051_mem_delete_all_nod_T(&dl);
            zor_ep_link_8051_mem_delete_all_nod_T(&raw);
            zor_ep_link_8051_omf51_22_delete_all_nod(&mods);
            return 0;
        }
    }
    zor_ep_link_8051_mem_delete_all_nod_T(&dl);
    zor_ep_link_8051_free_all();
    if (raw != nullptr && mods != nullptr) {
        omfheader = raw;
        omf51cell_22_head = mods;
        say("Load OMF-51 file success.");
        return 1;
    }
    zor_ep_link_8051_mem_delete_all_nod_T(&raw);
    zor_ep_link_8051_omf51_22_delete_all_nod(&mods);
    say("Load OMF-51 file failed. omf51 file contains no debug information.");
    return 2;
}

// ---- symbols ----------------------------------------------------------------------------------

namespace {

bool no_debug(void)
{
    if (omf51cell_22_head != nullptr && omfheader != nullptr) return false;
    say("No AOMF-51 file was loaded or the omf51 file contains no debug information.");
    return true;
}

bool same_name(const char* a, const char* b)
{
    for (; *a != '\0' && *b != '\0'; ++a, ++b)
        if (std::tolower(static_cast<unsigned char>(*a)) !=
            std::tolower(static_cast<unsigned char>(*b)))
            return false;
    return *a == *b;
}

unsigned int seg_tag(int seg)
{
    return seg != 0 ? ((static_cast<unsigned int>(seg + 0x70) & 0xFFu) << 16) : 0u;
}

}  // namespace

int zor_ep_omf51_get_var_addr(const char* name, unsigned int* addr, unsigned int* len)
{
    if (no_debug()) return -2;
    for (const omf51cell_22* m = omf51cell_22_head; m != nullptr; m = m->next)
        for (const omf51cell_symbol* s = m->omf51cell_symbol_header; s != nullptr; s = s->next) {
            if (s->symInfo < 1 || s->symInfo > 3 || !same_name(s->symbolNames, name)) continue;
            const int t = s->symByteLen;
            *len = (t == 4 || t == 5) ? 2 : (t == 6 || t == 7 || t == 12) ? 4 : 1;
            if (s->symInfo == 1)
                *addr = 0x01000000u | seg_tag(s->segID) | s->symOffset;
            else
                *addr = (s->symInfo == 2 ? 0xF0000000u : 0xF3000000u) | s->symOffset;
            return 1;
        }
    return 0;
}

int zor_ep_omf51_get_func_addr(const char* name, unsigned int* addr)
{
    if (no_debug()) return -2;
    for (const omf51cell_22* m = omf51cell_22_head; m != nullptr; m = m->next)
        for (const omf51cell_symbol* s = m->omf51cell_symbol_header; s != nullptr; s = s->next)
            if (s->symInfo == 0 && same_name(s->symbolNames, name)) {
                *addr = 0xFF000000u | seg_tag(s->segID) | s->symOffset;
                return 1;
            }
    return 0;
}

BOOL zor_ep_r8051_parse_omf51_list_symbols(void)
{
    if (no_debug()) return 1;
    static const char kRule[] =
        "----------------------------------------------------------------------------";
    for (const omf51cell_22* m = omf51cell_22_head; m != nullptr; m = m->next) {
        zor_ep_glb_printf("Module name: %s\n", m->moduleName);
        say("Symbol_type\tName\t\tSeg_ID\tLength\tUsage_type\tSymbol_address");
        say(kRule);
        for (const omf51cell_symbol* s = m->omf51cell_symbol_header; s != nullptr; s = s->next) {
            const char* def = s->DefType == 0 ? "Local " : s->DefType == 1 ? "Public" : "unknown";
            static const char* const kUsage[] = {"CODE",  "XDATA", "DATA ",
                                                 "IDATA", " BIT",  "TYPLES"};
            const char* usage = s->symInfo >= 0 && s->symInfo <= 5 ? kUsage[s->symInfo] : "unknown";
            const int t = s->symByteLen;
            int length = 0;
            if (t >= 1 && t <= 3)
                length = 1;
            else if (t == 4 || t == 5)
                length = 2;
            else if (t == 6 || t == 7 || t == 12)
                length = 4;
            else
                length = (s->symInfo == 0 || s->symInfo == 5) ? 4 : 1;
            if (std::strlen(s->symbolNames) < 8)
                zor_ep_glb_printf("%s\t\t%s\t\t%02x\t%02x\t%s\t\t%04x\n", def, s->symbolNames,
                                  static_cast<unsigned int>(s->segID) & 0xFFu, length, usage,
                                  s->symOffset);
            else
                zor_ep_glb_printf("%s\t\t%s\t%02x\t%02x\t%s\t\t%04x\n", def, s->symbolNames,
                                  static_cast<unsigned int>(s->segID) & 0xFFu, length, usage,
                                  s->symOffset);
        }
        zor_ep_glb_printf("%s\n\n", kRule);
    }
    return 1;
}
