/*
 * The part of the HCI transport interface that the buffer pools call: a buffer that does not
 * lie in the stack's pool heap was received by the transport and goes back to it. The HCI
 * transport module provides it.
 */
#ifndef BLEHOST_HCI_IF_H
#define BLEHOST_HCI_IF_H

#include <stdbool.h>

#ifdef __cplusplus
extern "C" {
#endif

bool hci_if_confirm(void* p_buf);

#ifdef __cplusplus
}
#endif

#endif
