// exec lists: the doubly linked lists with head and tail sentinels that the
// platform's records use. Every change happens under the exec lock, so that
// a port's message list is never seen half-linked by another thread.
#include "host/exec/exec.h"

#include <cstring>

namespace host::exec {

// The mutex is not recursive: code already holding the returned lock must call the List functions,
// as an Exec one would wait for itself forever.
std::unique_lock<std::mutex> LockExec()
{
    static std::mutex* mutex = new std::mutex;   // outlives every thread
    return std::unique_lock<std::mutex>(*mutex);
}

void ListAddHead(struct List* list, struct Node* node)
{
    node->ln_Succ = list->lh_Head;
    node->ln_Pred = reinterpret_cast<struct Node*>(&list->lh_Head);
    // This must precede the change of lh_Head, which still names the old first node. In an empty
    // list that is the tail sentinel, so the write lands in lh_TailPred.
    list->lh_Head->ln_Pred = node;
    list->lh_Head = node;
}

void ListAddTail(struct List* list, struct Node* node)
{
    node->ln_Succ = reinterpret_cast<struct Node*>(&list->lh_Tail);
    node->ln_Pred = list->lh_TailPred;
    list->lh_TailPred->ln_Succ = node;
    list->lh_TailPred = node;
}

void ListRemove(struct Node* node)
{
    // The neighbours may be sentinels, so no end needs a special case. The node keeps its old
    // links, so it must be on a list when this is called.
    node->ln_Pred->ln_Succ = node->ln_Succ;
    node->ln_Succ->ln_Pred = node->ln_Pred;
}

struct Node* ListRemHead(struct List* list)
{
    struct Node* node = list->lh_Head;
    // Only the tail sentinel has no successor: the list is empty.
    if (node->ln_Succ == nullptr)
        return nullptr;
    ListRemove(node);
    return node;
}

struct Node* ListFindName(struct List* list, CONST_STRPTR name)
{
    for (struct Node* node = list->lh_Head; node->ln_Succ != nullptr; node = node->ln_Succ) {
        // Nameless nodes are passed over, and the first exact, case-sensitive match wins.
        if (node->ln_Name != nullptr && name != nullptr && std::strcmp(node->ln_Name, name) == 0)
            return node;
    }
    return nullptr;
}

void ExecAddHead(struct Library*, struct List* list, struct Node* node)
{
    auto lock = LockExec();
    ListAddHead(list, node);
}

void ExecAddTail(struct Library*, struct List* list, struct Node* node)
{
    auto lock = LockExec();
    ListAddTail(list, node);
}

void ExecRemove(struct Library*, struct Node* node)
{
    auto lock = LockExec();
    ListRemove(node);
}

struct Node* ExecRemHead(struct Library*, struct List* list)
{
    auto lock = LockExec();
    return ListRemHead(list);
}

struct Node* ExecRemTail(struct Library*, struct List* list)
{
    auto lock = LockExec();
    struct Node* node = list->lh_TailPred;
    // In an empty list lh_TailPred names the head sentinel, whose ln_Pred is the null lh_Tail.
    if (node->ln_Pred == nullptr)
        return nullptr;
    ListRemove(node);
    return node;
}

struct Node* ExecFindName(struct Library*, struct List* list, CONST_STRPTR name)
{
    // The lock ends on return, so it does not keep the found node on the list.
    auto lock = LockExec();
    return ListFindName(list, name);
}

}   // namespace host::exec
