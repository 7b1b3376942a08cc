/*
 * RTOS objects of lwIP's port on the application core, seen here only as handles: the port's
 * code that creates and waits on them is part of the stack.
 */
#ifndef NETAPPS_ARCH_SYS_ARCH_H
#define NETAPPS_ARCH_SYS_ARCH_H

typedef void* sys_sem_t;
typedef void* sys_mutex_t;
typedef void* sys_mbox_t;
typedef void* sys_thread_t;

#define SYS_MBOX_NULL ((sys_mbox_t)0)
#define SYS_SEM_NULL ((sys_sem_t)0)

#endif
