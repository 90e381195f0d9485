#pragma once
// Which completion queue (loop_queue.hpp) serves which event loop.
//
// A queue belongs to its loop by identity: the registry finds it by the loop's address, but keeps the loop only
// weakly and gives the queue only to that very loop while it lives, so a loop made at a dead loop's address gets a
// queue, and a watch, of its own. The registry holds no queue: a watched one lives as long as its loop watches it, one
// that is not as long as requests or a scheduled drain need it.

#include "binding/ref.hpp"
#include "bridge/loop_queue.hpp"

#include <memory>

namespace kelvane {

// The queue of `loop`, the event loop running on the calling thread, made (and watched, where the loop can watch
// descriptors) when it has none. Null with the error set when asking the loop to watch raised something other than
// "cannot watch" (NotImplementedError, OSError): a KeyboardInterrupt that landed there, for one.
std::shared_ptr<LoopQueue> queue_for(const py::Ref& loop);

}  // namespace kelvane
