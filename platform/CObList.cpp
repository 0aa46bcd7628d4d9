/*
 * A singly linked queue of object pointers whose nodes are pooled. Adding takes a node from the
 * free list, which NewNode refills a block at a time, and removing puts it back. The blocks are
 * released only by the destructor, and the objects are never deleted here.
 */
#include "platform/PictraPlatform.h"

#include <cassert>

struct PictraListNode {
    PictraListNode *next;
    CObject *data;
};

// Nodes come from blocks of blockSize nodes and are recycled through a free
// list, so a long-running queue does not allocate per element.
struct CObList::Block {
    Block *next;
    PictraListNode nodes[1];
};

// NewNode needs at least one node per block, so other sizes become 10.
CObList::CObList(int blockSize) : m_nBlockSize(blockSize > 0 ? blockSize : 10) {}

CObList::~CObList() {
    Block *b = m_pBlocks;
    while (b) {
        Block *next = b->next;
        ::operator delete(b);
        b = next;
    }
}

PictraListNode *CObList::NewNode() {
    if (!m_pFree) {
        // Block already contains one node, hence the minus one.
        size_t bytes = sizeof(Block) + sizeof(PictraListNode) * static_cast<size_t>(m_nBlockSize - 1);
        Block *b = static_cast<Block *>(::operator new(bytes));
        b->next = m_pBlocks;
        m_pBlocks = b;
        for (int i = 0; i < m_nBlockSize; ++i) {
            // Each node is pushed in front, so the block's last node is handed out first.
            b->nodes[i].next = m_pFree;
            m_pFree = &b->nodes[i];
        }
    }
    PictraListNode *n = m_pFree;
    m_pFree = n->next;
    return n;
}

void CObList::FreeNode(PictraListNode *node) {
    node->next = m_pFree;
    m_pFree = node;
}

POSITION CObList::AddTail(CObject *object) {
    PictraListNode *n = NewNode();
    n->next = nullptr;
    n->data = object;
    if (m_pTail)
        m_pTail->next = n;
    else
        m_pHead = n;
    m_pTail = n;
    ++m_nCount;
    return n;
}

POSITION CObList::AddHead(CObject *object) {
    PictraListNode *n = NewNode();
    n->next = m_pHead;
    n->data = object;
    m_pHead = n;
    if (!m_pTail) m_pTail = n;
    ++m_nCount;
    return n;
}

CObject *CObList::RemoveHead() {
    assert(m_pHead && "RemoveHead on an empty list");
    if (!m_pHead) return nullptr;
    PictraListNode *n = m_pHead;
    CObject *o = n->data;
    m_pHead = n->next;
    // Without this, the next AddTail would link to a recycled node.
    if (!m_pHead) m_pTail = nullptr;
    FreeNode(n);
    --m_nCount;
    return o;
}

CObject *&CObList::GetHead() {
    assert(m_pHead && "GetHead on an empty list");
    // Gives an empty list something to refer to, reset to null on each such call.
    static thread_local CObject *none;
    if (!m_pHead) return none = nullptr;
    return m_pHead->data;
}

CObject *CObList::GetHead() const { return m_pHead ? m_pHead->data : nullptr; }

void CObList::RemoveAll() {
    while (m_pHead) RemoveHead();
}
