#include "base/Base64.h"
#include "server/PathCodec.h"
#include "tests/integration/HeadlessFixture.h"
#include "tests/support/ExpectedUrl.h"
#include "tests/support/HeadlessProcess.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

namespace kova {
namespace {

using test::HeadlessProcess;

JsonValue request(int id, const std::string& url, JsonObject headers = {}) {
    return JsonObject{
        {"request", JsonObject{{"id", id}, {"url", url}, {"headers", std::move(headers)}}}};
}

std::function<bool(const JsonValue&)> responseTo(int id) {
    return [id](const JsonValue& line) {
        const auto* object = line.if_object();
        const auto* response = object ? object->if_contains("response") : nullptr;
        return response && response->is_object() && response->get_object().contains("id") &&
               response->get_object().at("id") == id;
    };
}

class HeadlessSchemeTest : public test::HeadlessFixture {
  protected:
    // The response member of the answer to request `id`.
    JsonObject answer(int id, double seconds = 30) {
        const auto line = process->readUntil(responseTo(id), seconds);
        EXPECT_TRUE(line) << "no answer to request " << id;
        return line ? line->at("response").get_object() : JsonObject{};
    }
};

// A flood of page messages leaves the page's requests room on every turn of
// the main loop: a fetch sent behind 20,000 of them is answered within
// seconds, not after the whole burst.
TEST_F(HeadlessSchemeTest, AFloodOfPageMessagesLeavesRoomForRequests) {
    const std::string song = folder.write("Kova/song.mp3", std::string(4096, 's'));
    const std::string queue = jsonText(JsonArray{JsonObject{{"path", song}}});
    process->send(JsonObject{{"load", true}});
    std::string burst =
        jsonText(
            JsonObject{{"post", JsonObject{{"fn", "loadQueue"}, {"args", JsonArray{queue, 0}}}}}) +
        "\n";
    for (int i = 0; i < 20000; ++i)
        burst += jsonText(JsonObject{{"post", JsonObject{{"fn", i % 2 ? "pause" : "play"},
                                                         {"args", JsonArray{}}}}}) +
                 "\n";
    burst += jsonText(request(1, mediaURLForPath(song))) + "\n";
    // Written beside the reading, so that neither side waits for a full pipe.
    std::thread writer([&] { process->sendBytes(burst); });
    const auto line = process->readUntil(responseTo(1), 5);
    writer.join();
    ASSERT_TRUE(line) << "the request waited behind the burst";
    EXPECT_EQ(line->at("response").at("status"), 200);
}

TEST_F(HeadlessSchemeTest, MediaAndThumbnailRequestLines) {
    std::string content(5'242'880, '\0');
    for (std::size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>(i % 253);
    const std::string big = folder.write("Kova/big.mp3", content);
    const std::string video = library + "/clip.mp4";
    ASSERT_EQ(std::system(("ffmpeg -nostdin -loglevel error -y -f lavfi -i "
                           "testsrc=size=640x360:rate=25:duration=2 -pix_fmt yuv420p '" +
                           video + "'")
                              .c_str()),
              0);

    // A media request with a range, in the order the lines come.
    process->send(request(1, mediaURLForPath(big), {{"range", "bytes=2097152-"}}));
    auto media = answer(1);
    EXPECT_EQ(media["status"], 206);
    EXPECT_EQ(media["url"], JsonValue(test::expectedMediaUrl(big)));
    const auto& headers = media["headers"].get_object();
    EXPECT_EQ(headers.at("Content-Range"), "bytes 2097152-4194303/5242880");
    EXPECT_EQ(headers.at("Content-Length"), "2097152");
    EXPECT_EQ(headers.at("Content-Type"), "audio/mpeg");
    EXPECT_EQ(base64Decode(media["body"].get_string()), content.substr(2097152, 2097152));

    // A thumbnail, made once and then read from the cache.
    process->send(request(2, thumbURLForPath(video)));
    auto thumb = answer(2);
    EXPECT_EQ(thumb["status"], 200);
    EXPECT_EQ(thumb["headers"].get_object().at("Content-Type"), "image/jpeg");
    const auto jpeg = base64Decode(thumb["body"].get_string());
    ASSERT_TRUE(jpeg && jpeg->size() > 100);
    EXPECT_EQ(jpeg->substr(0, 2), "\xff\xd8");
    EXPECT_TRUE(std::filesystem::exists(library + "/.thumbs"));
    process->send(request(3, thumbURLForPath(video)));
    EXPECT_EQ(answer(3)["body"], thumb["body"]);

    // A stopped thumbnail request gets nothing; the next request still does.
    std::filesystem::remove_all(library + "/.thumbs");
    process->send(request(4, thumbURLForPath(video)));
    process->send(JsonObject{{"stop", 4}});
    process->send(request(5, mediaURLForPath(library + "/nothing.mp3")));
    auto missing = answer(5);
    EXPECT_EQ(missing["status"], 404);
    EXPECT_EQ(base64Decode(missing["body"].get_string()), "missing");
    // Its picture is still made and cached; once it is there, an answer to it
    // would have come before the answer to the next request.
    const auto cached = [&] {
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(library + "/.thumbs", ec)) {
            if (entry.path().extension() == ".jpg")
                return true;
        }
        return false;
    };
    for (int i = 0; i < 300 && !cached(); ++i)
        process->readLine(0.1);
    EXPECT_TRUE(cached());
    process->send(request(6, "kova://m/L2!E"));
    auto bad = answer(6);
    EXPECT_EQ(bad["status"], 400);
    for (const auto& line : process->lines)
        EXPECT_EQ(line.find("\"id\":4"), std::string::npos) << line;

    process->closeInput();
    EXPECT_EQ(process->wait(10), 0);
}

} // namespace
} // namespace kova
