// The kernel's doubly linked list (LIST_ENTRY) and its inline routines. The
// entry is embedded in the listed structure; the head is an entry of its own.
#pragma once

#include <cstddef>

namespace quill::platform::kernel {

struct ListEntry {
  ListEntry* flink = nullptr;
  ListEntry* blink = nullptr;
};

inline void InitializeListHead(ListEntry* head) { head->flink = head->blink = head; }
inline bool IsListEmpty(const ListEntry* head) { return head->flink == head; }

inline void InsertTailList(ListEntry* head, ListEntry* entry) {
  entry->flink = head;
  entry->blink = head->blink;
  head->blink->flink = entry;
  head->blink = entry;
}

inline void InsertHeadList(ListEntry* head, ListEntry* entry) {
  entry->flink = head->flink;
  entry->blink = head;
  head->flink->blink = entry;
  head->flink = entry;
}

// True when the list is empty afterwards.
inline bool RemoveEntryList(ListEntry* entry) {
  ListEntry* next = entry->flink;
  ListEntry* previous = entry->blink;
  previous->flink = next;
  next->blink = previous;
  entry->flink = entry->blink = nullptr;
  return next == previous;
}

// The first entry, unlinked; the head itself when the list is empty.
inline ListEntry* RemoveHeadList(ListEntry* head) {
  ListEntry* first = head->flink;
  if (first == head) return head;
  RemoveEntryList(first);
  return first;
}

// The structure that embeds `entry` at `offset` (CONTAINING_RECORD; pass
// offsetof(T, member)).
template <typename T>
T* ContainingRecord(ListEntry* entry, std::size_t offset) {
  return reinterpret_cast<T*>(reinterpret_cast<char*>(entry) - offset);
}

}  // namespace quill::platform::kernel
