// ObjectList and ObjectIterator - the plug-in's intrusive list of objects
// that carry their own next and prev links, and a forward cursor over it.
#ifndef FERROW_OBJECTLIST_H
#define FERROW_OBJECTLIST_H

// A list {count, head, tail} of T nodes linked through T::next and T::prev.
// The list owns its nodes: clear() and the destructor delete them.
template <class T>
class ObjectList {
public:
    ObjectList() = default;
    ~ObjectList() { clear(); }
    ObjectList(const ObjectList&) = delete;
    ObjectList& operator=(const ObjectList&) = delete;

    // Links node at the tail.
    void append(T* node) {
        node->next = nullptr;
        node->prev = tail;
        if (tail)
            tail->next = node;
        else
            head = node;
        tail = node;
        ++count;
    }
    // Unlinks node (which must be in this list); the caller owns it again.
    void remove(T* node) {
        if (node->prev)
            node->prev->next = node->next;
        else
            head = node->next;
        if (node->next)
            node->next->prev = node->prev;
        else
            tail = node->prev;
        node->next = node->prev = nullptr;
        --count;
    }
    // Moves node (which must be in this list) to the tail.
    void moveToTail(T* node) {
        if (node == tail) return;
        remove(node);
        append(node);
    }
    // Deletes every node.
    void clear() {
        while (head) {
            T* node = head;
            remove(node);
            delete node;
        }
    }

    int count = 0;
    T* head = nullptr;
    T* tail = nullptr;
};

// A forward cursor over a chain of T linked through T::next, starting at the
// node given (the head of a list).
template <class T>
class ObjectIterator {
public:
    explicit ObjectIterator(T* head) : next_(head) {}
    // The next node, or nullptr at the end.
    T* operator()() {
        T* node = next_;
        if (node) next_ = node->next;
        return node;
    }

private:
    T* next_;
};

#endif
