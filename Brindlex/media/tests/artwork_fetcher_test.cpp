/*
 * Checks how artwork addresses turn into pictures: dataAddressBytes decodes data addresses on the
 * spot, while the fetcher's find gives a picture, nothing, or a pending answer followed by a
 * callback. The fake downloader records each request and the tests complete them by hand, which
 * fixes the order of asking and arrival without a network.
 */
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <brindlex/desktop-doubles/fake_artwork_downloader.hpp>
#include <brindlex/media/artwork_fetcher.hpp>
#include <vesk/util/base64.hpp>

namespace brindlex {
namespace {

using ::testing::ElementsAre;
using veskcore::Bytes;

TEST(DataAddresses, DecodeBase64AndPercentEncodedPictures) {
    struct Case {
        std::string url;
        std::optional<Bytes> bytes;
    };
    // Percent escapes are undone before the base64: "AQ%3d%3D" becomes "AQ==", the single byte 1.
    // Empty data is a valid picture of no bytes, distinct from the nullopt of a malformed address,
    // such as "AQI" without its padding.
    const Case cases[] = {
        {"data:image/png;base64,AQID", Bytes{1, 2, 3}},
        {"DATA:IMAGE/PNG;BASE64,AQID", Bytes{1, 2, 3}},
        {"data:image/png;base64,AQ%3d%3D", Bytes{1}},
        {"data:,a%20b%FF", Bytes{'a', ' ', 'b', 0xff}},
        {"data:image/svg+xml;charset=utf-8,%3Csvg%2F%3E", Bytes{'<', 's', 'v', 'g', '/', '>'}},
        {"data:,", Bytes{}},
        {"data:image/png;base64,AQI", std::nullopt},
        {"data:image/png;base64,AQ ID", std::nullopt},
        {"data:image/png;base64", std::nullopt},
        {"data:,%zz", std::nullopt},
        {"data:,%4", std::nullopt},
        {"https://i.example/data:,x", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(dataAddressBytes(c.url), c.bytes) << c.url;
    }
}

TEST(DataAddresses, HoldNoMoreThanTheSizeLimit) {
    // The limit counts decoded bytes, not the longer base64 text: exactly sizeLimit passes and one
    // more fails. The lambda encodes the picture anew at each call, so it sees the added byte.
    Bytes picture(ArtworkFetcher::sizeLimit, 7);
    const auto url = [&] { return "data:image/jpeg;base64," + vesk::util::base64_encode(picture); };
    EXPECT_EQ(dataAddressBytes(url()), picture);
    picture.push_back(7);
    EXPECT_EQ(dataAddressBytes(url()), std::nullopt);
}

class ArtworkFetcherTest : public ::testing::Test {
  protected:
    ArtworkFetcher::Found find(const std::string& url) {
        return fetcher_->find(url, [this, url] { arrived_.push_back(url); });
    }

    // Declared before the fetcher, which is built with it and destroyed first.
    FakeArtworkDownloader downloader_;
    const std::shared_ptr<ArtworkFetcher> fetcher_ = ArtworkFetcher::create(downloader_);
    std::vector<std::string> arrived_;
};

TEST_F(ArtworkFetcherTest, DownloadsAnHttpsPictureOnceAndTellsEveryoneWaiting) {
    const std::string url = "https://i.example/cover.jpg";
    EXPECT_TRUE(find(url).pending);
    // Asking again during the download joins the request under way: one address is requested, yet
    // both callbacks run, so arrived_ holds it twice.
    EXPECT_TRUE(find(url).pending);
    EXPECT_THAT(downloader_.requested(), ElementsAre(url));
    ASSERT_TRUE(downloader_.complete(url, Bytes{4, 5}));
    EXPECT_THAT(arrived_, ElementsAre(url, url));

    const auto found = find(url);
    EXPECT_FALSE(found.pending);
    EXPECT_EQ(found.picture, (Bytes{4, 5}));
    EXPECT_EQ(downloader_.requested().size(), 1u);
}

TEST_F(ArtworkFetcherTest, KeepsAFailureOrAnOversizedAnswerAsNoArtwork) {
    const std::string failing = "https://i.example/gone";
    const std::string large = "https://i.example/large";
    find(failing);
    find(large);
    downloader_.complete(failing, std::nullopt);
    // One byte over the limit ends like a failed download. Both outcomes are remembered, so asking
    // again below leaves the count at two requests.
    downloader_.complete(large, Bytes(ArtworkFetcher::sizeLimit + 1));
    for (const auto& url : {failing, large}) {
        const auto found = find(url);
        EXPECT_FALSE(found.pending) << url;
        EXPECT_EQ(found.picture, std::nullopt) << url;
    }
    EXPECT_EQ(downloader_.requested().size(), 2u);
}

TEST_F(ArtworkFetcherTest, NeverDownloadsAnyOtherScheme) {
    // These are settled at once as no artwork, without a callback. "https:cover.jpg" has the right
    // scheme but names no host, and is refused too.
    for (const char* url : {"http://i.example/cover.jpg", "file:///tmp/cover.jpg",
                            "ftp://i.example/cover.jpg", "https:cover.jpg", "cover.jpg", ""}) {
        const auto found = find(url);
        EXPECT_FALSE(found.pending) << url;
        EXPECT_EQ(found.picture, std::nullopt) << url;
    }
    // A data address is answered within find itself, so it causes neither a request nor a
    // callback.
    EXPECT_EQ(find("data:,x").picture, Bytes{'x'});
    EXPECT_TRUE(downloader_.requested().empty());
    EXPECT_TRUE(arrived_.empty());
}

// Eight pictures fill the store, and asking for 0 makes 1 the least recently used. Picture 8 then
// pushes out 1 while 0 stays, so asking for 1 downloads it again: 8 + 1 + 1 = 10 requests.
TEST_F(ArtworkFetcherTest, KeepsTheLastEightUsed) {
    const auto url = [](int i) { return "https://i.example/" + std::to_string(i); };
    for (int i = 0; i < 8; ++i) {
        find(url(i));
        downloader_.complete(url(i), Bytes{static_cast<std::uint8_t>(i)});
    }
    EXPECT_EQ(find(url(0)).picture, Bytes{0});  // now the latest used
    find(url(8));
    downloader_.complete(url(8), Bytes{8});
    EXPECT_EQ(find(url(0)).picture, Bytes{0});
    EXPECT_TRUE(find(url(1)).pending);
    EXPECT_EQ(downloader_.requested().size(), 10u);
    EXPECT_EQ(downloader_.requested().back(), url(1));
}

}  // namespace
}  // namespace brindlex
