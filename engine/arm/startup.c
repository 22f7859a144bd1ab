/* Start-up of a program's image for the ARM engine: the system vectors, the reset handler in the kit's
 * start-up order, and the C library's system calls. The engine's own services (clock set-up, the
 * interrupt links, the ends of a program) are reached with `svc #1`, the service number in r12. */
#include <errno.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/stat.h>

#include "bsp_api.h"

/* Service numbers: the engine (engine/arm/services.hpp) reads the same. */
enum
{
    VBOARD_SERVICE_SYSTEM_INIT   = 0,
    VBOARD_SERVICE_CLOCKS        = 1,
    VBOARD_SERVICE_RAM_READY     = 2,
    VBOARD_SERVICE_EVENT_LINKS   = 3,
    VBOARD_SERVICE_MAIN_RETURNED = 4,
    VBOARD_SERVICE_EXIT          = 5,
    VBOARD_SERVICE_ABORT         = 6,
    VBOARD_SERVICE_ASSERT        = 7,
    VBOARD_SERVICE_FAULT         = 8,
};

extern uint32_t __data_load__, __data_start__, __data_end__, __bss_start__, __bss_end__;
extern uint32_t __StackTop, __HeapBase, __HeapLimit;

/* A service with up to four arguments; returns what the engine leaves in r0. */
__attribute__((naked, noinline)) static uint32_t vboard_service(uint32_t a0, uint32_t a1, uint32_t a2, uint32_t a3,
                                                                uint32_t number)
{
    (void) a0; (void) a1; (void) a2; (void) a3; (void) number;
    __asm volatile ("ldr r12, [sp]\n"
                    "svc #1\n"
                    "bx lr\n");
}

#define SERVICE(n) vboard_service(0, 0, 0, 0, (n))

void Reset_Handler(void);
void vboard_default_handler(void);

/* The chip's system vectors; the engine reports a fault itself, so these handlers only stand in. */
__attribute__((section(".fixed_vectors"), used)) const uintptr_t vboard_fixed_vectors[16] =
{
    (uintptr_t) &__StackTop,
    (uintptr_t) Reset_Handler,
    (uintptr_t) vboard_default_handler, (uintptr_t) vboard_default_handler, (uintptr_t) vboard_default_handler,
    (uintptr_t) vboard_default_handler, (uintptr_t) vboard_default_handler, (uintptr_t) vboard_default_handler,
    0, 0, 0, 0,
    (uintptr_t) vboard_default_handler, 0, (uintptr_t) vboard_default_handler, (uintptr_t) vboard_default_handler,
};

void vboard_default_handler(void)
{
    SERVICE(VBOARD_SERVICE_FAULT);
    for (;;)
    {
    }
}

void Reset_Handler(void)
{
    SERVICE(VBOARD_SERVICE_SYSTEM_INIT);
    R_BSP_WarmStart(BSP_WARM_START_RESET);
    SERVICE(VBOARD_SERVICE_CLOCKS);
    R_BSP_WarmStart(BSP_WARM_START_POST_CLOCK);

    /* Initialised data from flash, the rest of RAM's variables zeroed. */
    uint32_t const * src = &__data_load__;
    for (uint32_t * dst = &__data_start__; dst < &__data_end__; )
    {
        *dst++ = *src++;
    }
    for (uint32_t * dst = &__bss_start__; dst < &__bss_end__; )
    {
        *dst++ = 0;
    }
    SERVICE(VBOARD_SERVICE_RAM_READY);

    R_BSP_WarmStart(BSP_WARM_START_POST_C);
    SERVICE(VBOARD_SERVICE_EVENT_LINKS);
    main();
    SERVICE(VBOARD_SERVICE_MAIN_RETURNED);
    for (;;)
    {
    }
}

/* ---- the C library's system calls ---- */

void * _sbrk(ptrdiff_t increment)
{
    static uint8_t * brk = (uint8_t *) &__HeapBase;
    if (brk == NULL || increment > (uint8_t *) &__HeapLimit - brk || increment < (uint8_t *) &__HeapBase - brk)
    {
        errno = ENOMEM;
        return (void *) -1;
    }
    uint8_t * old = brk;
    brk += increment;
    return old;
}

__attribute__((noreturn)) void _exit(int status)
{
    vboard_service((uint32_t) status, 0, 0, 0, VBOARD_SERVICE_EXIT);
    for (;;)
    {
    }
}

__attribute__((noreturn)) void abort(void)
{
    SERVICE(VBOARD_SERVICE_ABORT);
    for (;;)
    {
    }
}

__attribute__((noreturn)) void __assert_func(const char * file, int line, const char * function, const char * expression)
{
    vboard_service((uint32_t) file, (uint32_t) line, (uint32_t) function, (uint32_t) expression, VBOARD_SERVICE_ASSERT);
    for (;;)
    {
    }
}

/* A program without a console writes nowhere. */
__attribute__((weak)) int _write(int fd, char * buffer, int size)
{
    (void) fd; (void) buffer;
    return size;
}

int _read(int fd, char * buffer, int size) { (void) fd; (void) buffer; (void) size; return 0; }
int _close(int fd) { (void) fd; return -1; }
int _lseek(int fd, int offset, int whence) { (void) fd; (void) offset; (void) whence; return 0; }
int _fstat(int fd, struct stat * st) { (void) fd; st->st_mode = S_IFCHR; return 0; }
int _isatty(int fd) { (void) fd; return 1; }
int _getpid(void) { return 1; }
int _kill(int pid, int sig) { (void) pid; (void) sig; abort(); }
