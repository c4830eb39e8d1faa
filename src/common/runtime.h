#pragma once
// The async runtime (a small worker pool running one io_context) and the blocking pool for work
// that blocks on the operating system. Both are created on first use and live until shutdown().

#include <functional>
#include <future>
#include <type_traits>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

namespace corvu::runtime {

boost::asio::io_context& async_context();
boost::asio::thread_pool& blocking_pool();

// Runs `fn` on the async runtime without waiting.
void spawn(std::function<void()> fn);

// Runs `fn` on the blocking pool; the future yields its result.
template <class F>
auto run_blocking(F&& fn) -> std::future<std::invoke_result_t<F>> {
  using R = std::invoke_result_t<F>;
  auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(fn));
  auto fut = task->get_future();
  boost::asio::post(blocking_pool(), [task] { (*task)(); });
  return fut;
}

// Stops both pools and joins their threads; idempotent. Called once at process exit.
void shutdown();

}  // namespace corvu::runtime
