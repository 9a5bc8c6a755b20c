// The doubly linked lists of desktop/'s own records (platform windows, pseudo-terminals, game
// windows): every record has prev and next links, every list a head and a tail pointer.
// Never included from outside desktop/.
#pragma once

// Appends item at the tail of the list head .. tail.
template <typename T>
inline void ListAppend(T* item, T*& head, T*& tail) {
  item->prev = tail;
  item->next = nullptr;
  if (tail)
    tail->next = item;
  else
    head = item;
  tail = item;
}

// Unlinks item from the list head .. tail; the item's own links are left as they were.
template <typename T>
inline void ListUnlink(T* item, T*& head, T*& tail) {
  if (item->prev)
    item->prev->next = item->next;
  else
    head = item->next;
  if (item->next)
    item->next->prev = item->prev;
  else
    tail = item->prev;
}
