#include <pthread.h>

#include "core/worker_pool.h"

namespace murmelo {

void name_current_thread(const std::string& name) {
    // The kernel keeps at most 15 bytes.
    pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
}

}  // namespace murmelo
