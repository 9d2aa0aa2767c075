// CList - a small doubly linked list of element pointers with insertion indexes.
//
// Used for the repeated names of the proxy configuration. A list that owns its
// elements deletes them with the list; the configuration's lists do not own
// theirs (it frees its texts itself).
#ifndef FERROW_CLIST_H
#define FERROW_CLIST_H

template <class T>
struct CListNode {
    int index;
    T* element;
    CListNode* next;
    CListNode* previous;
};

template <class T>
class CList {
public:
    // An empty list; ownsElements != 0 makes the destructor delete every element.
    explicit CList(int ownsElements = 0) : ownsElements_(ownsElements) {}
    virtual ~CList() { clear(); }
    CList(const CList&) = delete;
    CList& operator=(const CList&) = delete;

    // Links element at the tail under the next index; returns the new node.
    CListNode<T>* Append(T* element) {
        CListNode<T>* node = new CListNode<T>{nextIndex_++, element, nullptr, tail_};
        if (tail_)
            tail_->next = node;
        else
            head_ = node;
        tail_ = node;
        ++count_;
        return node;
    }

    // The node holding this very pointer, or nullptr.
    CListNode<T>* Lookup(const T* element) const {
        for (CListNode<T>* n = head_; n; n = n->next)
            if (n->element == element) return n;
        return nullptr;
    }

    // Removes every node (deleting the elements when the list owns them).
    void clear() {
        CListNode<T>* n = head_;
        while (n) {
            CListNode<T>* next = n->next;
            if (ownsElements_) delete n->element;
            delete n;
            n = next;
        }
        head_ = tail_ = nullptr;
        count_ = 0;
    }

    int count() const { return count_; }
    CListNode<T>* head() const { return head_; }
    CListNode<T>* tail() const { return tail_; }

private:
    CListNode<T>* head_ = nullptr;
    CListNode<T>* tail_ = nullptr;
    int nextIndex_ = 0;
    int count_ = 0;
    int ownsElements_;
};

// Walks a list in insertion order. Each step returns the element of the first
// node whose index is above the last one returned; at the end it returns
// nullptr and starts over.
template <class T>
class CListConstIterator {
public:
    explicit CListConstIterator(const CList<T>* list) : list_(list) {}
    virtual ~CListConstIterator() = default;

    // The next element, or nullptr at the end (the iterator then restarts).
    const T* operator()() {
        for (const CListNode<T>* n = list_->head(); n; n = n->next) {
            if (n->index > lastIndex_) {
                lastIndex_ = n->index;
                return n->element;
            }
        }
        lastIndex_ = -1;
        return nullptr;
    }

private:
    const CList<T>* list_;
    int lastIndex_ = -1;
};

#endif
