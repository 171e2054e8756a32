// The HTTP client's progress callback: one call per piece of the reply body, with the status
// and the announced size, against the test service's release files.
#include <gtest/gtest.h>

#include <stdexcept>

#include "fixture.hpp"

namespace quorvelle::core::testing {
namespace {

class HttpProgress : public ServiceTest {
 public:
  struct Piece {
    std::uint16_t status;
    std::size_t length;
    std::optional<std::uint64_t> total;
  };

  // GET `path`, recording each call of the progress callback.
  std::pair<std::expected<HttpResponse, HttpError>, std::vector<Piece>> get(const std::string& path, bool throw_at_first = false) {
    std::vector<Piece> pieces;
    HttpRequest request;
    request.url = service().base_url() + path;
    request.on_progress = [&pieces, throw_at_first](std::uint16_t status, std::size_t length,
                                                    std::optional<std::uint64_t> total) {
      pieces.push_back({status, length, total});
      if (throw_at_first) throw std::runtime_error("assez");
    };
    auto r = run(api().http().send(std::move(request)));
    return {std::move(r), std::move(pieces)};
  }
};

TEST_F(HttpProgress, EveryPieceWithTheAnnouncedSize) {
  std::string file(300'000, '\0');
  for (std::size_t i = 0; i < file.size(); ++i) file[i] = static_cast<char>(i * 7);
  for (bool chunked : {false, true}) {
    SCOPED_TRACE(chunked ? "chunked" : "with a length");
    service().publish_release("fichier", file, {.chunked = chunked});
    auto [reply, pieces] = get("/v1/releases/fichier");
    ASSERT_TRUE(reply.has_value()) << reply.error().detail;
    EXPECT_EQ(as_text(reply->body), file);
    ASSERT_GE(pieces.size(), 2u);
    std::size_t sum = 0;
    for (const auto& p : pieces) {
      EXPECT_EQ(p.status, 200);
      EXPECT_GT(p.length, 0u);
      if (chunked) EXPECT_FALSE(p.total.has_value());
      else EXPECT_EQ(p.total, file.size());
      sum += p.length;
    }
    EXPECT_EQ(sum, file.size());
  }

  // An error answer's body comes with its status; an empty body calls nothing.
  auto [missing, error_pieces] = get("/v1/releases/absent");
  ASSERT_TRUE(missing.has_value());
  EXPECT_EQ(missing->status, 404);
  ASSERT_FALSE(error_pieces.empty());
  EXPECT_EQ(error_pieces.front().status, 404);
  service().withdraw_update();
  auto [none, no_pieces] = get("/v1/updates/linux/x86_64/0.3.0");
  ASSERT_TRUE(none.has_value());
  EXPECT_EQ(none->status, 204);
  EXPECT_TRUE(no_pieces.empty());
}

// A callback that throws ends the transfer as a failed exchange.
TEST_F(HttpProgress, AThrowAbandonsTheTransfer) {
  service().publish_release("fichier", std::string(200'000, 'x'));
  auto [reply, pieces] = get("/v1/releases/fichier", true);
  ASSERT_FALSE(reply.has_value());
  EXPECT_EQ(reply.error().kind, HttpError::Kind::transfer);
  EXPECT_EQ(pieces.size(), 1u);
  // The client is still good for the next request.
  auto [again, more] = get("/v1/releases/fichier");
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->body.size(), 200'000u);
}

}  // namespace
}  // namespace quorvelle::core::testing
