#pragma once

#include <boost/json/memory_resource.hpp>

#include <cstddef>

namespace kova {

// The memory of a large arena (a monotonic resource's upstream): blocks
// mapped directly from the system, 2 MiB aligned and advised to be backed by
// huge pages, so that filling an arena of tens of megabytes takes a few page
// faults instead of thousands. Without huge pages it behaves like plain
// mapped memory.
class ArenaMemory final : public boost::json::memory_resource {
  public:
    static constexpr std::size_t hugePage = std::size_t{2} << 20;

  private:
    void* do_allocate(std::size_t size, std::size_t alignment) override;
    void do_deallocate(void* pointer, std::size_t size, std::size_t alignment) override;
    bool do_is_equal(const boost::json::memory_resource& other) const noexcept override;
};

} // namespace kova
