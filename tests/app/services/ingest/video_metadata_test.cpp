// SPDX-License-Identifier: GPL-3.0-or-later
// The video probe: on real videos made by the fixture script, and on fake probe tools that
// fail in every way a probe can.

#include "app/services/ingest/ffprobe_video_metadata_reader.h"
#include "support/checked_file_of.h"
#include "video_test_support.h"

#include <ctime>
#include <ostream>

namespace zentu {

// GoogleTest finds this overload by argument-dependent lookup, so it stands in zentu and not in
// the testing namespaces below. A failed comparison then shows each field by name, with a missing
// one as a dash: "width=320 height=240 created=- ".
void PrintTo(const VideoMetadataResult& r, std::ostream* os) {
  const auto field = [os](const char* name, const auto& value) {
    *os << name << '=';
    if (value) {
      // The branch is chosen at compile time because QString has no operator<< for std::ostream.
      // The quotes make stray blanks in a make or model visible.
      if constexpr (std::is_same_v<std::decay_t<decltype(*value)>, QString>) {
        *os << '"' << value->toStdString() << '"';
      } else {
        *os << *value;
      }
    } else {
      *os << '-';
    }
    *os << ' ';
  };
  field("duration", r.durationMs);
  field("width", r.displayWidth);
  field("height", r.displayHeight);
  field("created", r.creationTime);
  field("lat", r.latitude);
  field("lon", r.longitude);
  field("alt", r.altitude);
  field("make", r.make);
  field("model", r.model);
}

namespace testing {
namespace {

using namespace std::chrono_literals;

struct VideoCase {
  const char* name;
  const char* file;
  // Empty means the reader gives no result at all, which is not the same as a result whose fields
  // are all missing.
  std::optional<VideoMetadataResult> expected;
};

// The fields not set here stay missing, so comparing with this result also checks that the probe
// reports no time, position or camera.
VideoMetadataResult video(qint64 durationMs, qint64 width, qint64 height) {
  VideoMetadataResult result;
  result.durationMs = durationMs;
  result.displayWidth = width;
  result.displayHeight = height;
  return result;
}

VideoMetadataResult clipWithTags(VideoMetadataResult result) {
  result.creationTime = 1'559'383'200;  // 2019-06-01T10:00:00Z
  result.latitude = 48.8577;
  result.longitude = 2.295;
  result.altitude = 35.0;
  return result;
}

// Leaves the creation time missing on purpose: a reader that reported one for these files would
// fail the comparison.
VideoMetadataResult placedOnly(VideoMetadataResult result) {
  result.latitude = 48.8577;
  result.longitude = 2.295;
  result.altitude = 35.0;
  return result;
}

// The size is the one shown after the quarter turn, hence taller than wide. There is no altitude,
// so the reader must leave it missing and not report zero.
VideoMetadataResult rotatedWithCamera() {
  VideoMetadataResult result = video(12'000, 240, 320);
  result.creationTime = 1'583'019'000;  // 2020-02-29T23:30:00Z
  result.latitude = -33.8688;
  result.longitude = 151.2093;
  result.make = QStringLiteral("TestMake");
  result.model = QStringLiteral("TM-1");
  return result;
}

VideoMetadataResult phoneCamera() {
  VideoMetadataResult result = video(3000, 1366, 768);
  result.creationTime = 1'625'416'200;  // 2021-07-04T16:30:00Z
  result.latitude = 37.3349;
  result.longitude = -122.009;
  result.altitude = 15.0;
  result.make = QStringLiteral("Apple");
  result.model = QStringLiteral("iPhone 12");
  return result;
}

// The parameterised suite has a name of its own, apart from the plain RealVideoProbe tests,
// because GoogleTest does not let one suite mix fixture classes.
class RealVideoProbeTest : public ::testing::TestWithParam<VideoCase> {};

TEST_P(RealVideoProbeTest, ReadsEveryField) {
  ZENTU_REQUIRE_VIDEO_FIXTURES();
  FfprobeVideoMetadataReader reader(FfmpegTools(QString(), /*searchPath=*/true));
  EXPECT_EQ(awaitTask(reader.read(checkedFileOf(fixture(GetParam().file)))), GetParam().expected);
}

// Sizes are expected as displayed: a quarter or three-quarter turn swaps width and height, a half
// turn keeps them. A file with sound but no picture gives no result rather than an empty one. The
// names become part of the test names, so they must be unique and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Videos, RealVideoProbeTest,
    ::testing::Values(VideoCase{"time_and_position", "clip.mp4", clipWithTags(video(12'000, 320, 240))},
                      VideoCase{"quarter_turn_with_camera", "rotated90.mp4", rotatedWithCamera()},
                      VideoCase{"half_turn_keeps_size", "rotated180.mp4", placedOnly(video(12'000, 320, 240))},
                      VideoCase{"three_quarter_turn", "rotated270.mp4", placedOnly(video(12'000, 240, 320))},
                      VideoCase{"quicktime_keys", "camera.mov", phoneCamera()},
                      VideoCase{"without_audio", "silent.mp4", video(4000, 320, 240)},
                      VideoCase{"half_second", "short.mp4", video(520, 320, 240)},
                      VideoCase{"wide_pixels_shown_wider", "anamorphic.mp4", video(1000, 853, 480)},
                      VideoCase{"audio_only", "tone.m4a", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RealVideoProbe, OddFileNamesReachTheTool) {
  ZENTU_REQUIRE_VIDEO_FIXTURES();
  QTemporaryDir folder;
  FfprobeVideoMetadataReader reader(FfmpegTools(QString(), true));
  // Each name holds something a tool or a shell could take for its own syntax: an option, ffmpeg's
  // pipe protocol, quotes, a variable.
  for (const QString& name : {QStringLiteral("-v quiet.mp4"), QStringLiteral("pipe:0"),
                              QStringLiteral("holiday 'with' \"quotes\" $HOME ✓.mp4")}) {
    const QString path = folder.filePath(name);
    ASSERT_TRUE(QFile::copy(fixture("silent.mp4"), path));
    EXPECT_EQ(awaitTask(reader.read(checkedFileOf(path))), video(4000, 320, 240)) << name.toStdString();
  }
}

// The probe reads the file that was checked: its name taken away, or given to another video,
// after the check changes nothing.
TEST(RealVideoProbe, TheCheckedFileIsProbedWhateverLiesAtItsNameSince) {
  ZENTU_REQUIRE_VIDEO_FIXTURES();
  QTemporaryDir folder;
  FfprobeVideoMetadataReader reader(FfmpegTools(QString(), true));
  const QString path = folder.filePath(QStringLiteral("clip.mp4"));
  ASSERT_TRUE(QFile::copy(fixture("silent.mp4"), path));
  // The check has to come before the removal, since it is the checked file, not the path, that the
  // reader is given.
  const std::shared_ptr<const CheckedFile> removed = checkedFileOf(path);
  ASSERT_TRUE(QFile::remove(path));
  EXPECT_EQ(awaitTask(reader.read(removed)), video(4000, 320, 240));

  ASSERT_TRUE(QFile::copy(fixture("silent.mp4"), path));
  const std::shared_ptr<const CheckedFile> replaced = checkedFileOf(path);
  ASSERT_TRUE(QFile::remove(path));
  // The newcomer differs in length and shape, so a reader that went by name would report 12000 ms
  // at 240 by 320 instead of 4000 ms at 320 by 240. QFile::copy does not overwrite, which is why
  // the old file is removed first.
  ASSERT_TRUE(QFile::copy(fixture("rotated270.mp4"), path));
  EXPECT_EQ(awaitTask(reader.read(replaced)), video(4000, 320, 240));
}

// Older cameras write their clock's reading into AVI files without a zone (ffprobe reports
// such a time as it stands; the other containers hold UTC and it reports them with "Z"). It is
// stored as the times of photos are, the wall-clock reading as if it were UTC: a clip and a photo
// the camera took at the same moment get the same time, whatever the zone of the computer that
// scans them.
TEST(RealVideoProbe, ARecordingTimeWithoutAZoneIsTheCamerasClockWhateverTheComputersZone) {
  ZENTU_REQUIRE_VIDEO_FIXTURES();
  FfprobeVideoMetadataReader reader(FfmpegTools(QString(), true));
  // Whether TZ was set is remembered along with its value, so that an unset variable is unset
  // again afterwards and not left empty.
  const std::optional<QByteArray> saved = qEnvironmentVariableIsSet("TZ") ? std::optional(qgetenv("TZ")) : std::nullopt;
  // One zone lies behind UTC and one ahead. In June, 10:00 taken as local time would become 14:00
  // UTC in New York and 01:00 UTC in Tokyo, and the comparison would fail.
  for (const char* zone : {"UTC", "America/New_York", "Asia/Tokyo"}) {
    qputenv("TZ", zone);
    ::tzset();
    const std::optional<VideoMetadataResult> result = awaitTask(reader.read(checkedFileOf(fixture("camera.avi"))));
    ASSERT_TRUE(result.has_value()) << zone;
    EXPECT_EQ(result->creationTime, 1'559'383'200) << zone;  // 2019-06-01 10:00:00, as an EXIF time is stored
  }
  if (saved) {
    qputenv("TZ", *saved);
  } else {
    qunsetenv("TZ");
  }
  ::tzset();
}

// ---- Fake probes

class FakeProbeTest : public ::testing::Test {
 protected:
  FakeToolFolder folder;
  // Built from folder, so it must stay declared after it: members are initialised in the order of
  // their declaration.
  FfprobeVideoMetadataReader reader{folder.tools(), FfmpegRunner(expireOnMarker(folder.marker()))};

  // The probed file: what the fake tools are handed.
  QString input = folder.filePath(QStringLiteral("a.mp4"));

  // Writes the input only when the test has not made its own. Its content need not be a video,
  // because the fake tools print their answers without decoding it.
  std::optional<VideoMetadataResult> read() {
    if (!QFile::exists(input)) folder.writeRaw(QStringLiteral("a.mp4"), "the checked video");
    return awaitTask(reader.read(checkedFileOf(input)));
  }
};

TEST_F(FakeProbeTest, PrintsJsonThatIsRead) {
  // The quoted 'EOF' keeps the shell from expanding anything within the JSON.
  folder.write(QStringLiteral("ffprobe"),
               QStringLiteral(R"(cat <<'EOF'
{"streams":[{"codec_type":"video","width":1920,"height":1080,
  "side_data_list":[{"side_data_type":"Display Matrix","rotation":-90}]}],
 "format":{"duration":"12.3456","tags":{"make":" Zentu ","creation_time":"2019-06-01T10:00:00.000000Z"}}}
EOF)"));
  // 12.3456 s is 12345.6 ms, rounded to 12346. The rotation of -90 swaps 1920 by 1080, and the
  // blanks around the make are trimmed.
  VideoMetadataResult expected = video(12'346, 1080, 1920);
  expected.make = QStringLiteral("Zentu");
  expected.creationTime = 1'559'383'200;
  EXPECT_EQ(read(), expected);
}

TEST_F(FakeProbeTest, MalformedUtf8InATagSpoilsOnlyThatTag) {
  // The script's printf turns \377 into the byte 0xFF, which cannot occur in UTF-8. It is read as
  // one U+FFFD, while the size and duration around it survive.
  folder.write(QStringLiteral("ffprobe"),
               QStringLiteral("printf '{\"streams\":[{\"codec_type\":\"video\",\"width\":640,\"height\":480}],"
                              "\"format\":{\"duration\":\"2.0\",\"tags\":{\"model\":\"Cam\\377era\"}}}'"));
  VideoMetadataResult expected = video(2000, 640, 480);
  expected.model = QStringLiteral("Cam\uFFFDera");
  EXPECT_EQ(read(), expected);
}

struct FailingProbeCase {
  const char* name;
  const char* script;
};

// WithParamInterface adds only the parameter. TestWithParam would bring in a second
// ::testing::Test base beside the one from FakeProbeTest.
class FailingProbeTest : public FakeProbeTest, public ::testing::WithParamInterface<FailingProbeCase> {};

TEST_P(FailingProbeTest, GivesNothing) {
  folder.write(QStringLiteral("ffprobe"), QString::fromUtf8(GetParam().script));
  EXPECT_EQ(read(), std::nullopt);
}

// Two scripts print complete JSON with a video stream and then exit with 1 or kill their own
// shell, so output counts only after a normal, successful exit. In the others the run never
// finishes or the output holds no usable list of streams.
INSTANTIATE_TEST_SUITE_P(
    Failures, FailingProbeTest,
    ::testing::Values(
        FailingProbeCase{"exits_non_zero_with_good_json",
                         R"(printf '{"streams":[{"codec_type":"video","width":1,"height":1}]}'; exit 1)"},
        FailingProbeCase{"prints_no_json", "echo 'Invalid data found when processing input'"},
        FailingProbeCase{"prints_nothing", "exit 0"},
        FailingProbeCase{"prints_a_list", R"(printf '[{"codec_type":"video"}]')"},
        FailingProbeCase{"streams_mistyped", R"(printf '{"streams":{"codec_type":"video"},"format":[]}')"},
        FailingProbeCase{"truncated_json", R"(printf '{"streams":[{"codec_type":"video","wid')"},
        FailingProbeCase{"hangs_past_its_limit", "touch '{marker}'; exec sleep 600"},
        FailingProbeCase{"dies_of_a_signal", R"(printf '{"streams":[{"codec_type":"video"}]}'; kill -KILL $$)"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FakeProbeTest, MistypedFieldsAreMissingNotFatal) {
  folder.write(QStringLiteral("ffprobe"),
               QStringLiteral(R"(printf '{"streams":[{"codec_type":"video","width":"wide","height":true,)"
                              R"("duration":12,"tags":{"make":7}}],"format":"mp4"}')"));
  // The video stream itself is recognised, so there is a result, but a text width, a boolean
  // height, a numeric duration and a numeric make each count as missing.
  EXPECT_EQ(read(), VideoMetadataResult{});
}

TEST_F(FakeProbeTest, AMissingOrUnstartableToolGivesNothing) {
  // No tool has been written to the folder yet. The same reader then meets one that is there but
  // cannot be started.
  EXPECT_EQ(read(), std::nullopt);
  folder.writeUnstartable(QStringLiteral("ffprobe"));
  EXPECT_EQ(read(), std::nullopt);
}

TEST_F(FakeProbeTest, AHangingProbeIsKilled) {
  const QString pidFile = folder.filePath(QStringLiteral("probe.pid"));
  // The shell's process id is written before the marker is touched, so it is on disk by the time
  // the marker appears. exec keeps that id, so the file names the sleeping process itself.
  folder.write(QStringLiteral("ffprobe"), QStringLiteral("echo $$ > '%1'; touch '{marker}'; exec sleep 600").arg(pidFile));
  EXPECT_EQ(read(), std::nullopt);
  // Getting nothing back is not enough: the process must be gone too, or it would sleep on for ten
  // minutes.
  EXPECT_TRUE(processEnds(pidFrom(pidFile)));
}

// The tool is handed the checked file's descriptor and named it as its input: it reads the file
// that was checked, though the name now leads to another.
TEST_F(FakeProbeTest, TheCommandLineIsFixedAndItsInputIsTheCheckedFile) {
  const QString log = folder.filePath(QStringLiteral("args"));
  // Logs each argument on its own line. The empty loop leaves the last argument in "last", whose
  // content is then appended. The exit code of 1 is why the read gives nothing.
  folder.write(QStringLiteral("ffprobe"), QStringLiteral("printf '%s\\n' \"$@\" > '%1'; for last; do :; done; cat \"$last\" >> '%1'; exit 1").arg(log));
  folder.writeRaw(QStringLiteral("a.mp4"), "the checked video");
  const std::shared_ptr<const CheckedFile> checked = checkedFileOf(input);
  // Removing the name first makes the next write create a new file instead of changing the content
  // of the checked one.
  ASSERT_TRUE(QFile::remove(input));
  folder.writeRaw(QStringLiteral("a.mp4"), "another file");
  EXPECT_EQ(awaitTask(reader.read(checked)), std::nullopt);
  QFile file(log);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QStringList lines = QString::fromUtf8(file.readAll()).split(u'\n');
  // Seven arguments each end in a newline and the file's content has none, so the split gives 7 +
  // 1 = 8 parts.
  ASSERT_EQ(lines.size(), 8) << lines.join(u'|').toStdString();
  EXPECT_EQ(lines.mid(0, 6), (QStringList{QStringLiteral("-v"), QStringLiteral("quiet"), QStringLiteral("-print_format"),
                                          QStringLiteral("json"), QStringLiteral("-show_format"),
                                          QStringLiteral("-show_streams")}));
  EXPECT_EQ(lines[6], checked->openablePath());
  EXPECT_EQ(lines[7], QStringLiteral("the checked video"));
}

}  // namespace
}  // namespace testing
}  // namespace zentu
