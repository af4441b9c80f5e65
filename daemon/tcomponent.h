#pragma once

#include <algorithm>
#include <vector>

// The owner relation of the window's components: a component created with an
// owner is destroyed with it, and one destroyed earlier leaves its owner's
// list, so nothing is freed twice.
class TComponent
{
public:
    explicit TComponent(TComponent *owner = nullptr) : m_owner(owner)
    {
        if (m_owner)
            m_owner->m_components.push_back(this);
    }
    virtual ~TComponent()
    {
        while (!m_components.empty())
            delete m_components.back();
        if (m_owner) {
            auto &siblings = m_owner->m_components;
            siblings.erase(std::remove(siblings.begin(), siblings.end(), this), siblings.end());
        }
    }
    TComponent(const TComponent &) = delete;
    TComponent &operator=(const TComponent &) = delete;

    TComponent *Owner() const { return m_owner; }
    int ComponentCount() const { return int(m_components.size()); }

private:
    TComponent *m_owner;
    std::vector<TComponent *> m_components;
};
