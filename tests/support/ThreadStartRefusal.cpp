#include "ThreadStartRefusal.h"

#include <cstddef>

namespace RavixTest {

namespace {

// 128 TiB: the whole user address space of x86-64, so no mapping of it can succeed, whatever
// the kernel's overcommit policy.
constexpr std::size_t kRefusedStackBytes = std::size_t(1) << 47;

} // namespace

ThreadStartRefusal::ThreadStartRefusal()
{
    m_hasPrevious = pthread_getattr_default_np(&m_previous) == 0;
    if (!m_hasPrevious) {
        return;
    }
    pthread_attr_t refused;
    if (pthread_attr_init(&refused) != 0) {
        return;
    }
    m_isSet = pthread_attr_setstacksize(&refused, kRefusedStackBytes) == 0
              && pthread_setattr_default_np(&refused) == 0;
    pthread_attr_destroy(&refused);
}

ThreadStartRefusal::~ThreadStartRefusal()
{
    if (m_isSet) {
        pthread_setattr_default_np(&m_previous);
    }
    if (m_hasPrevious) {
        pthread_attr_destroy(&m_previous);
    }
}

} // namespace RavixTest
