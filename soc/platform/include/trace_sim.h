/*
 * Controls of the host trace sink, for tests. Every trace_log_buffer call becomes one line of
 * text with its type word; tests read the lines back and compare exact texts. Setting the
 * environment variable ZOR_SOC_TRACE (to anything) also prints each line on standard error.
 */
#ifndef SOC_TRACE_SIM_H
#define SOC_TRACE_SIM_H

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

void trace_sim_clear(void);
/* Keeps only the traces whose format begins with p_prefix (NULL or "": every trace, the
 * default); the others' strings and data are read but no text is made. For a program that
 * looks for one message among millions of traces. ZOR_SOC_TRACE keeps every trace. */
void trace_sim_keep_only(const char* p_prefix);
uint32_t trace_sim_count(void);
/* The text of line index, or NULL past the end; valid until the next trace_sim_clear. */
const char* trace_sim_text(uint32_t index);
uint32_t trace_sim_type(uint32_t index);
/* True when some line equals text exactly. */
bool trace_sim_contains(const char* p_text);

#ifdef __cplusplus
}
#endif

#endif
