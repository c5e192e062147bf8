// List helpers that the platform provides as macros and link-library code.
#ifndef PLATFORM_LISTS_H
#define PLATFORM_LISTS_H

#include "platform/exec.h"

static inline void NewList(struct List* list)
{
    list->lh_Head = (struct Node*)&list->lh_Tail;
    list->lh_Tail = NULL;
    list->lh_TailPred = (struct Node*)&list->lh_Head;
}

static inline BOOL IsListEmpty(const struct List* list)
{
    return list->lh_TailPred == (const struct Node*)list;
}

#endif
