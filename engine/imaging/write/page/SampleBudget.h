#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

namespace nv {

// How many bytes of samples (decoded pixels, DCT coefficients) a page turn holds at once.
// Every buffer of samples the writer allocates is counted here, so that the budget is a
// property the writer checks of itself rather than a hope.
class SampleBudget {
public:
    explicit SampleBudget(int64_t limit) : m_limit(limit) {}
    SampleBudget(const SampleBudget&) = delete;
    SampleBudget& operator=(const SampleBudget&) = delete;

    int64_t Limit() const { return m_limit; }
    int64_t Used() const { return m_used; }
    int64_t Peak() const { return m_peak; }
    int64_t Free() const { return m_limit - m_used; }
    bool Fits(uint64_t bytes) const { return bytes <= uint64_t(Free()); }

    // Counts bytes as held; false, counting nothing, when they would pass the limit.
    bool Take(uint64_t bytes) {
        if (!Fits(bytes)) return false;
        m_used += int64_t(bytes);
        if (m_used > m_peak) m_peak = m_used;
        return true;
    }
    void Give(uint64_t bytes) { m_used -= int64_t(bytes); }
    void ResetPeak() { m_peak = m_used; }

private:
    int64_t m_limit;
    int64_t m_used = 0;
    int64_t m_peak = 0;
};

// Bytes for samples; null when there is no memory. Large ones are mapped in huge pages where
// the system offers them: a page's coefficients or samples, touched once each, would
// otherwise cost one page fault per 4 KiB, which is more than their copying.
uint8_t* AllocateSampleBytes(uint64_t bytes, bool zeroed);
void FreeSampleBytes(uint8_t* data, uint64_t bytes);

// A byte buffer counted against a budget for as long as it lives. Its bytes are not
// cleared unless asked: the turn writes every byte it reads.
class BudgetBuffer {
public:
    BudgetBuffer() = default;
    BudgetBuffer(const BudgetBuffer&) = delete;
    BudgetBuffer& operator=(const BudgetBuffer&) = delete;
    BudgetBuffer(BudgetBuffer&& other) noexcept { *this = std::move(other); }
    BudgetBuffer& operator=(BudgetBuffer&& other) noexcept {
        if (this != &other) {
            Release();
            m_budget = other.m_budget;
            m_bytes = std::move(other.m_bytes);
            m_size = other.m_size;
            other.m_budget = nullptr;
            other.m_size = 0;
        }
        return *this;
    }
    ~BudgetBuffer() { Release(); }

    // False when the budget or the memory does not allow it; the buffer is then empty.
    bool Allocate(SampleBudget& budget, uint64_t bytes, bool zeroed = false) {
        Release();
        if (!budget.Take(bytes)) return false;
        m_bytes = std::unique_ptr<uint8_t[], Free>(AllocateSampleBytes(bytes, zeroed), Free{bytes});
        if (!m_bytes) {
            budget.Give(bytes);
            return false;
        }
        m_size = bytes;
        m_budget = &budget;
        return true;
    }
    void Release() {
        if (m_budget) m_budget->Give(m_size);
        m_budget = nullptr;
        m_bytes.reset();
        m_size = 0;
    }

    uint8_t* data() { return m_bytes.get(); }
    const uint8_t* data() const { return m_bytes.get(); }
    uint64_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }

private:
    struct Free {
        uint64_t bytes;
        void operator()(uint8_t* data) const { FreeSampleBytes(data, bytes); }
    };
    SampleBudget* m_budget = nullptr;
    std::unique_ptr<uint8_t[], Free> m_bytes;
    uint64_t m_size = 0;
};

}  // namespace nv
