/*
 * Copies key strings from a reply into the record's fixed-width fields and chains those fields for
 * the cluster id.
 */
#include "sensors/vesk/KeyedLayout.h"

#include <cstring>

#include "sensors/NodeRecordHead.h"
#include "sensors/RecordWriter.h"

KeyChain fillReplyKeys(const KeyedLayout& l, const KavstatRecord& reply, unsigned char* record, Logger& log) {
    KeyChain chain;
    for (std::size_t i = 0; i < l.keyCount; ++i) {
        const KeyField& key = l.keys[i];
        // Left for the caller to write, and no part of the chain.
        if (key.replyKey == nullptr) continue;
        char* field = reinterpret_cast<char*>(record + keyOffset(l, i));
        const char* text = reply.getStrMain(key.replyKey, log);
        if (text == nullptr) {
            std::memset(field, 0, key.width);
            chain.skip();
            continue;
        }
        putName(field, key.width, text);
        // Chains the stored field at full width, not the reply's text.
        chain.add(field, key.width);
    }
    return chain;
}
