#pragma once

// The in-memory preview cache: least recently used entries go first once either limit is
// passed, 32 previews or 256 MiB of declared cost. Not thread-safe: the pipeline guards it.

#include "photo/PreviewPayload.h"

#include <QHash>
#include <QString>

#include <cstdint>
#include <list>
#include <optional>
#include <unordered_map>

namespace tavelin {

class PreviewMemoryCache {
public:
    static constexpr int defaultCountLimit = 32;
    static constexpr std::int64_t defaultCostLimit = 268435456;  // 256 MiB

    explicit PreviewMemoryCache(int countLimit = defaultCountLimit, std::int64_t costLimit = defaultCostLimit)
        : m_countLimit(countLimit)
        , m_costLimit(costLimit)
    {
    }

    // Stores the image at the payload's declared cost (replacing an entry of that key), then
    // evicts the least recently used entries until both limits hold; an entry larger than the
    // whole cost limit is therefore not kept.
    void insert(const QString& key, const PreviewPayload& payload)
    {
        erase(key);
        m_order.push_front(Entry{key, payload.image, payload.memoryCost});
        m_index.emplace(key, m_order.begin());
        m_totalCost += payload.memoryCost;
        while (!m_order.empty() && (int(m_order.size()) > m_countLimit || m_totalCost > m_costLimit))
            erase(m_order.back().key);
    }

    // A hit becomes the most recently used entry; its cost is recomputed from the image.
    std::optional<PreviewPayload> find(const QString& key)
    {
        const auto found = m_index.find(key);
        if (found == m_index.end())
            return std::nullopt;
        m_order.splice(m_order.begin(), m_order, found->second);
        return PreviewPayload::fromImage(found->second->image);
    }

    bool contains(const QString& key) const { return m_index.count(key) != 0; }
    int count() const { return int(m_order.size()); }
    std::int64_t totalCost() const { return m_totalCost; }

private:
    struct Entry {
        QString key;
        QImage image;
        std::int64_t cost;
    };
    struct KeyHash {
        size_t operator()(const QString& key) const { return qHash(key); }
    };

    void erase(const QString& key)
    {
        const auto found = m_index.find(key);
        if (found == m_index.end())
            return;
        m_totalCost -= found->second->cost;
        m_order.erase(found->second);
        m_index.erase(found);
    }

    int m_countLimit;
    std::int64_t m_costLimit;
    std::int64_t m_totalCost = 0;
    std::list<Entry> m_order;  // most recently used first
    std::unordered_map<QString, std::list<Entry>::iterator, KeyHash> m_index;
};

}  // namespace tavelin
