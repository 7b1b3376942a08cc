// The shared lists: software breakpoints, memory-control regions and the command language's
// general node with its script parameter frames.
#include <cstdlib>
#include <cstring>

#include "zor_ep_global.h"

namespace {

// Zeroed node; on failure prints `message` and ends the program with `code` (none is returned
// only when the current slot sets ERROR_NO_EXIT).
template <typename T>
T* new_node(const char* message, int code)
{
    T* n = static_cast<T*>(std::calloc(1, sizeof(T)));
    if (n != nullptr) return n;
    zor_ep_glb_puts(message);
    (void)zor_ep_glb_exit(code);  // returns only with ERROR_NO_EXIT
    return nullptr;
}

template <typename T>
T* tail_of(T* first)
{
    if (first == nullptr) return nullptr;
    while (first->next != nullptr) first = first->next;
    return first;
}

template <typename T>
void append(T** list, T* n)
{
    n->next = nullptr;
    T* tail = tail_of(*list);
    n->last = tail;
    if (tail == nullptr)
        *list = n;
    else
        tail->next = n;
}

// Unlinks *node from *list and releases it. `list` and `node` may name the same variable.
template <typename T>
T* unlink_release(T** list, T** node)
{
    if (list == nullptr) return nullptr;
    if (node == nullptr || *node == nullptr) return *list;
    T* n = *node;
    T* head = *list;
    if (n->last != nullptr) {
        n->last->next = n->next;
        if (n->next != nullptr) n->next->last = n->last;
    } else if (n->next != nullptr) {
        head = n->next;
        head->last = nullptr;
    } else {
        head = nullptr;
    }
    std::free(n);
    *node = nullptr;
    *list = head;  // after clearing the node pointer: it may be the list pointer itself
    return head;
}

template <size_t N>
void copy_text(char (&dst)[N], const char* src)
{
    const size_t n = strnlen(src, N - 1);
    std::memmove(dst, src, n);
    dst[n] = '\0';
}

void release_para_chain(zor_ep_perl_var* p)
{
    while (p != nullptr) {
        zor_ep_perl_var* next = p->para_next;
        std::free(p);
        p = next;
    }
}

}  // namespace

// ---- software breakpoints -------------------------------------------------------------------

ZOR_BP_LINK* zor_ep_link_create(ZOR_BP_LINK** list)
{
    if (list == nullptr) return nullptr;
    ZOR_BP_LINK* n = new_node<ZOR_BP_LINK>("malloc failed!", 1);
    if (n == nullptr) return nullptr;
    append(list, n);
    return n;
}

ZOR_BP_LINK* zor_ep_link_lookup(ZOR_BP_LINK* first, unsigned int addr_lo, int len,
                                unsigned int addr_hi)
{
    unsigned long long addr = (static_cast<unsigned long long>(addr_hi) << 32) | addr_lo;
    for (ZOR_BP_LINK* n = first; n != nullptr; n = n->next)
        if (n->addr_data == addr && n->len == len) return n;
    return nullptr;
}

ZOR_BP_LINK* zor_ep_link_del(ZOR_BP_LINK** list, ZOR_BP_LINK** node)
{
    return unlink_release(list, node);
}

// ---- memory-control regions -----------------------------------------------------------------

ZOR_ADDR_LINK* zor_ep_addrlink_create(ZOR_ADDR_LINK** list)
{
    if (list == nullptr) return nullptr;
    ZOR_ADDR_LINK* n = new_node<ZOR_ADDR_LINK>("malloc failed !", 0);
    if (n == nullptr) return nullptr;
    append(list, n);
    return n;
}

ZOR_ADDR_LINK* zor_ep_addrlink_del(ZOR_ADDR_LINK** list, ZOR_ADDR_LINK** node)
{
    return unlink_release(list, node);
}

// ---- command-language nodes -----------------------------------------------------------------

zor_ep_perl_var* zor_ep_perl_link_malloc(void)
{
    return new_node<zor_ep_perl_var>("malloc failed!", 0);
}

zor_ep_perl_var* zor_ep_perl_link_create(zor_ep_perl_var** list)
{
    if (list == nullptr) return nullptr;
    zor_ep_perl_var* n = zor_ep_perl_link_malloc();
    if (n == nullptr) return nullptr;
    append(list, n);
    (*list)->count++;
    return n;
}

BOOL zor_ep_perl_link_add(zor_ep_perl_var** list, zor_ep_perl_var* node)
{
    if (list == nullptr || node == nullptr) return FALSE;
    node->para_last = nullptr;
    node->para_next = nullptr;
    if (*list == nullptr) {
        node->last = nullptr;
        node->next = nullptr;
        node->count = 1;
        *list = node;
        return TRUE;
    }
    append(list, node);
    (*list)->count++;
    return TRUE;
}

zor_ep_perl_var* zor_ep_perl_link_pop(zor_ep_perl_var** list)
{
    if (list == nullptr || *list == nullptr) return nullptr;
    zor_ep_perl_var* tail = tail_of(*list);
    if (tail == *list) {
        *list = nullptr;
    } else {
        tail->last->next = nullptr;
        if ((*list)->count > 0) (*list)->count--;
    }
    tail->last = nullptr;
    tail->next = nullptr;
    return tail;
}

zor_ep_perl_var* zor_ep_perl_link_get(zor_ep_perl_var* first)
{
    return tail_of(first);
}

zor_ep_perl_var* zor_ep_perl_link_get_num(zor_ep_perl_var* first, int n)
{
    zor_ep_perl_var* p = first;
    for (int i = 0; p != nullptr && i < n && p->next != nullptr; i++) p = p->next;
    return p;
}

BOOL zor_ep_perl_link_rm_num(zor_ep_perl_var** list, int n)
{
    if (list == nullptr || *list == nullptr) return FALSE;
    zor_ep_perl_var* victim = zor_ep_perl_link_get_num(*list, n);
    long count = (*list)->count;
    if (victim->last != nullptr) {
        victim->last->next = victim->next;
        if (victim->next != nullptr) victim->next->last = victim->last;
    } else {
        *list = victim->next;  // the next node becomes the first and keeps the count
        if (*list != nullptr) {
            (*list)->last = nullptr;
            (*list)->count = count;
        }
    }
    std::free(victim);
    if (*list != nullptr && (*list)->count > 0) (*list)->count--;
    return TRUE;
}

zor_ep_perl_var* zor_ep_perl_link_lookup(zor_ep_perl_var* first, const char* name)
{
    if (name == nullptr) return nullptr;
    for (zor_ep_perl_var* n = first; n != nullptr; n = n->next)
        if (std::strcmp(n->var_name, name) == 0) return n;
    return nullptr;
}

BOOL zor_ep_glb_perl_del_link(zor_ep_perl_var** list)
{
    if (list == nullptr || *list == nullptr) return TRUE;
    zor_ep_perl_var* n = *list;
    if (n->last != nullptr) n->last->next = nullptr;
    zor_ep_conf& c = config[(acc_num >= 0 && acc_num < 4) ? acc_num : 0];
    while (n != nullptr) {
        zor_ep_perl_var* next = n->next;
        if (c.param == n) c.param = nullptr;
        release_para_chain(n->para_next);
        std::free(n);
        n = next;
    }
    *list = nullptr;
    return TRUE;
}

// ---- script parameter frames ----------------------------------------------------------------

zor_ep_perl_var* zor_ep_perl_para_link_create(zor_ep_perl_var** list, int depth)
{
    (void)depth;
    return zor_ep_perl_link_create(list);
}

// Value text and type of a parameter as written: a number with a radix prefix ends as
// lowercase hex text of type 24; a leading 0 and a decimal digit is hex text as it stands.
static void para_value(zor_ep_perl_var* p)
{
    const char* name = p->var_name;
    char c1 = name[0] == '0' ? name[1] : '\0';
    int type = 0;
    bool strip = false;
    switch (c1) {
        case 'x':
        case 'X':
            type = 24;
            strip = true;
            break;
        case 'n':
        case 'N':
            type = 27;
            strip = true;
            break;
        case 'o':
        case 'O':
            type = 25;
            strip = true;
            break;
        case 'b':
        case 'B':
            type = 26;
            strip = true;
            break;
        default:
            if (c1 >= '0' && c1 <= '9') type = 24;
            break;
    }
    copy_text(p->var_value, strip ? name + 2 : name);
    if (type == 25 || type == 26 || type == 27) {
        unsigned int v = static_cast<unsigned int>(zor_ep_glb_conv2dec(p->var_value, type));
        zor_ep_glb_conv2str(v, p->var_value, 24);
        type = 24;
    }
    p->data_type = type;
}

// The frame node takes the parameter's texts and type and starts its own chain.
static void start_frame(zor_ep_perl_var* frame, const zor_ep_perl_var* p)
{
    copy_text(frame->var_name, p->var_name);
    copy_text(frame->var_value, p->var_value);
    frame->data_type = p->data_type;
    frame->count = 1;
    frame->para_last = nullptr;
    frame->para_next = nullptr;
}

BOOL zor_ep_perl_para_link_add(zor_ep_perl_var** list, zor_ep_perl_var* node, int depth)
{
    if (list == nullptr || node == nullptr) return FALSE;
    para_value(node);

    if (*list == nullptr) {
        node->last = node->next = node->para_last = node->para_next = nullptr;
        *list = node;
        zor_ep_perl_var* frame = zor_ep_perl_link_create(list);
        if (frame == nullptr) return FALSE;
        start_frame(frame, node);
        node->count = 1;
        return TRUE;
    }

    zor_ep_perl_var* head = *list;
    head->count++;
    zor_ep_perl_var* frame = head;
    bool exists = true;
    for (int i = 0; i < depth; i++) {
        if (frame->next == nullptr) {
            exists = false;
            break;
        }
        frame = frame->next;
    }
    if (!exists) {
        // A new frame at the tail; the frames before it keep their own counts.
        zor_ep_perl_var* fresh = zor_ep_perl_link_create(list);
        if (fresh == nullptr) return FALSE;
        start_frame(fresh, node);
        std::free(node);  // its contents now live in the frame node
        return TRUE;
    }

    if (frame != head) frame->count++;
    zor_ep_perl_var* at = frame;
    for (int i = 0; i < 10 && at->para_next != nullptr; i++) at = at->para_next;
    // From the thirteenth parameter on the new one takes the twelfth place; the node it
    // replaces is released.
    release_para_chain(at->para_next);
    node->para_last = at;
    node->para_next = nullptr;
    node->last = nullptr;
    node->next = nullptr;
    at->para_next = node;
    return TRUE;
}

zor_ep_perl_var* zor_ep_perl_para_link_lookup(zor_ep_perl_var* first, int depth, const char* name)
{
    if (first == nullptr || name == nullptr || name[0] != '$' || name[1] != '$') return nullptr;
    int n = zor_ep_from_hex(static_cast<unsigned char>(name[2]));
    if (n == ZOR_EP_NOT_HEX) return nullptr;
    char c4 = name[3];
    if (c4 != '\0' && c4 != '\\' && c4 != ' ') {
        int d = zor_ep_from_hex(static_cast<unsigned char>(c4));
        if (d != ZOR_EP_NOT_HEX) n = n * 10 + d;
    }
    if (n < 1) return nullptr;
    zor_ep_perl_var* p = first;
    for (int i = 0; i < depth && p->next != nullptr; i++) p = p->next;
    for (int i = 0; i < n - 1 && p->para_next != nullptr; i++) p = p->para_next;
    return p;
}
