// The HCI transport's confirm, as the pool tests see it: records what it was given.
#include "fake_hci_if.h"

#include "hci_if.h"

std::vector<void*> fake_hci_confirmed;
bool fake_hci_confirm_result = true;

extern "C" bool hci_if_confirm(void* p_buf)
{
    fake_hci_confirmed.push_back(p_buf);
    return fake_hci_confirm_result;
}
