// The forms of the row loops this build has, and the one in use: chosen once,
// the fastest that the CPU runs, unless a process names one first.
#include "decode/row_loops/row_loops.h"

static const struct RowLoops* const kForms[] = {
    &kScalarRowLoops,
#if ROW_LOOPS_VECTOR_FORMS
    &kVec16RowLoops,
    &kAvx2RowLoops,
#endif
};

#define FORMS (sizeof(kForms) / sizeof(kForms[0]))

ULONG RowLoopsCount(void)
{
    return FORMS;
}

const struct RowLoops* RowLoopsAt(ULONG index)
{
    return index < FORMS ? kForms[index] : NULL;
}

BOOL RowLoopsRunHere(const struct RowLoops* loops)
{
#if ROW_LOOPS_VECTOR_FORMS
    // Before the sanitizers' or any constructor has run, the features may not
    // be read yet.
    __builtin_cpu_init();
    if (loops == &kVec16RowLoops)
        return __builtin_cpu_supports("ssse3") != 0;
    if (loops == &kAvx2RowLoops)
        return __builtin_cpu_supports("avx2") != 0;
#endif
    return loops == &kScalarRowLoops;
}

#if ROW_LOOPS_VECTOR_FORMS

// Null until the first choice. Every thread that finds it null makes the same
// choice, so a plain atomic store is enough.
static const struct RowLoops* chosen = NULL;

static const struct RowLoops* Fastest(void)
{
    for (ULONG i = FORMS; i-- > 1;)
        if (RowLoopsRunHere(kForms[i]))
            return kForms[i];
    return &kScalarRowLoops;
}

static inline const struct RowLoops* Chosen(void)
{
    const struct RowLoops* loops = __atomic_load_n(&chosen, __ATOMIC_RELAXED);
    if (loops == NULL) {
        loops = Fastest();
        __atomic_store_n(&chosen, loops, __ATOMIC_RELAXED);
    }
    return loops;
}

static void Choose(const struct RowLoops* loops)
{
    __atomic_store_n(&chosen, loops, __ATOMIC_RELAXED);
}

#else

static const struct RowLoops* Fastest(void)
{
    return &kScalarRowLoops;
}

static inline const struct RowLoops* Chosen(void)
{
    return &kScalarRowLoops;
}

static void Choose(const struct RowLoops* loops)
{
    (void)loops;
}

#endif

static BOOL SameName(const char* a, const char* b)
{
    while (*a != '\0' && *a == *b) {
        a++;
        b++;
    }
    return *a == *b;
}

enum RowLoopsChoice UseRowLoops(const char* name)
{
    if (name == NULL || *name == '\0') {
        Choose(Fastest());
        return ROW_LOOPS_CHOSEN;
    }
    for (ULONG i = 0; i < FORMS; i++) {
        if (!SameName(kForms[i]->name, name))
            continue;
        if (!RowLoopsRunHere(kForms[i]))
            return ROW_LOOPS_NOT_ON_THIS_CPU;
        Choose(kForms[i]);
        return ROW_LOOPS_CHOSEN;
    }
    return ROW_LOOPS_UNKNOWN;
}

const struct RowLoops* CurrentRowLoops(void)
{
    return Chosen();
}

void ScatterStoredRow(const UBYTE* in, ULONG inStep, UBYTE* out, ULONG samples, ULONG stride)
{
    Chosen()->scatterStoredRow(in, inStep, out, samples, stride);
}

void UnpackStoredRows(const struct StoredRowGroup* group, ULONG rows, ULONG samples, ULONG stride, UBYTE* scratch)
{
    Chosen()->unpackStoredRows(group, rows, samples, stride, scratch);
}

void MakeInterleavedStrip(const struct StripRows* strip, ULONG rows, UBYTE* pixels, const struct DecodeState* state)
{
    Chosen()->makeInterleavedStrip(strip, rows, pixels, state);
}
