// SPDX-License-Identifier: GPL-3.0-or-later
#include "mcp/library_tools.h"

#include "app/services/library/database_service.h"
#include "app/services/query/intelligence_execution_engine.h"
#include "app/services/query/search_coordinator.h"
#include "mcp/handoff_link.h"
#include "mcp/library_access.h"
#include "mcp/result_items.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <set>

namespace zentu::mcp {
namespace {

// Answers an assistant's tool calls from the library. A call is checked for its name and the shape
// of its arguments, the library is opened and held, and one handler per tool checks its own
// arguments, passes the AI integration setting and builds a JSON answer. The search is the one
// handler that suspends; the others run straight through. Thumbnails travel from handler to
// dispatcher under a private key and leave as separate image blocks. The advertised schemas repeat
// limits that the handlers enforce themselves, so a change to one side needs the same change on
// the other.
std::string utf8(const QString& text) { return text.toStdString(); }

Json optionalText(const std::optional<QString>& text) {
  return text && !text->isEmpty() ? Json(utf8(*text)) : Json(nullptr);
}

// ---- arguments

void checkKnownArguments(const Json& arguments, std::initializer_list<const char*> known) {
  // Expects a JSON object, which call() has made sure of. The echoed name is cut at 64 bytes, so a
  // huge key does not come back whole in the error.
  for (const auto& [key, value] : arguments.items()) {
    if (std::none_of(known.begin(), known.end(), [&](const char* name) { return key == name; })) {
      throw ToolArgumentError("unknown argument \"" + key.substr(0, 64) + "\"");
    }
  }
}

// A missing argument and an explicit null both give nullopt, so a caller that requires the text
// has to test for it.
std::optional<std::string> stringArgument(const Json& arguments, const char* name, std::size_t maxLength) {
  const auto found = arguments.find(name);
  if (found == arguments.end() || found->is_null()) return std::nullopt;
  if (!found->is_string()) throw ToolArgumentError(std::string("\"") + name + "\" must be a string");
  const std::string& text = found->get_ref<const std::string&>();
  // The length is counted in UTF-16 units, not bytes: an accented letter counts as one although it
  // takes two bytes in UTF-8, and an emoji outside the basic plane counts as two.
  if (QString::fromStdString(text).size() > static_cast<qsizetype>(maxLength)) {
    throw ToolArgumentError(std::string("\"") + name + "\" is longer than " + std::to_string(maxLength) +
                            " characters");
  }
  return text;
}

std::optional<qint64> integerArgument(const Json& arguments, const char* name, qint64 minimum, qint64 maximum) {
  const auto found = arguments.find(name);
  if (found == arguments.end() || found->is_null()) return std::nullopt;
  // A number written with a fraction, even 5.0, is parsed as floating point and refused here;
  // signed and unsigned integers both pass.
  if (!found->is_number_integer()) throw ToolArgumentError(std::string("\"") + name + "\" must be an integer");
  // An unsigned value above INT64_MAX would turn negative if read as qint64, so it is clamped
  // first. 9223372036854775808 becomes INT64_MAX: too large for a limit of 1 to 500, but within
  // the range of an id.
  const qint64 value = found->is_number_unsigned() && found->get<std::uint64_t>() > std::uint64_t(INT64_MAX)
                           ? INT64_MAX
                           : found->get<qint64>();
  if (value < minimum || value > maximum) {
    throw ToolArgumentError(std::string("\"") + name + "\" must be between " + std::to_string(minimum) + " and " +
                            std::to_string(maximum));
  }
  return value;
}

// Missing and null both mean false, so each flag read through here is off by default. The string
// "true" or the number 1 is refused rather than converted.
bool booleanArgument(const Json& arguments, const char* name) {
  const auto found = arguments.find(name);
  if (found == arguments.end() || found->is_null()) return false;
  if (!found->is_boolean()) throw ToolArgumentError(std::string("\"") + name + "\" must be true or false");
  return found->get<bool>();
}

// ---- schemas

Json integerSchema(qint64 minimum, qint64 maximum, const char* description) {
  return Json{{"type", "integer"}, {"minimum", minimum}, {"maximum", maximum}, {"description", description}};
}

// Closes the object with additionalProperties false, the schema's side of what checkKnownArguments
// enforces on input. The required list is left out when it would be empty.
Json objectSchema(Json properties, std::vector<std::string> required = {}) {
  Json schema{{"type", "object"}, {"properties", std::move(properties)}, {"additionalProperties", false}};
  if (!required.empty()) schema["required"] = required;
  return schema;
}

// For fields that are present with a null value when nothing is known, as opposed to fields that
// are left out: taken_at and path are required in itemSchema yet may be null.
const Json kNullableString = Json{{"type", Json::array({"string", "null"})}};

// Shared by the search results and the photo details. The score is the one property not required,
// so an item that no search ranked can go without it.
Json itemSchema() {
  return Json{{"type", "object"},
              {"properties",
               {{"id", {{"type", "integer"}}},
                {"file_hash", {{"type", "string"}}},
                {"media_type", {{"type", "string"}, {"enum", {"image", "video"}}}},
                {"file_name", {{"type", "string"}}},
                {"taken_at", kNullableString},
                {"path", kNullableString},
                {"score", {{"type", "number"}}}}},
              {"required", {"id", "file_hash", "media_type", "file_name", "taken_at", "path"}}};
}

// Holds the search's inputs as a local of the searchPhotos coroutine, so they stay alive in its
// frame while the search is awaited.
struct SearchRequest {
  QString text;
  QString mediaToggle;
  SearchSensitivity sensitivity;
};

// How many items match the search whose answer is `first`. A plan counts every match it read; a
// plan ranked by its rows alone that stopped reading once it had its first says one more than it
// kept, and then its matches are counted, each read once and none ranked. The plain semantic
// search ranks by likeness and counts nothing: its answer is all it found. None when the answer
// holds every match.
std::optional<qint64> matchCount(DatabaseService& store, const IntelligenceCoordinatorResult& first) {
  // Counts the ranking as the search returned it, so this has to run before searchPhotos cuts the
  // list down to its page.
  const auto answered = static_cast<qint64>(first.result.photos.size());
  const std::optional<qint64>& total = first.result.totalMatches;
  if (!total || *total <= answered) return std::nullopt;
  // With 50 kept, a total of 120 is taken as it is, while 51 may just mean "at least one more" and
  // is counted again. Without a plan there is nothing to recount with, so the total stands.
  if (*total != answered + 1 || !first.plan) return *total;
  // The recount is limited to the public part, so the number gives no hint of private matches.
  return IntelligenceExecutionEngine::countEveryMatch(store, *first.plan, LibraryPart::publicPart);
}

// How the query was read, as Home shows it under its results: what selected, the words read as a
// name they were near in spelling, and every word nothing read, with the name it was likely
// meant as.
Json readingOf(const IntelligenceResult& result) {
  // Starts as an explicit array: a default Json is null, and with no unread words the schema still
  // requires a list.
  Json unread = Json::array();
  for (const query::UnreadWord& word : result.unreadWords) {
    Json entry{{"word", word.word}};
    // Left out, not set to null, when there is no suggestion; the output schema requires the word
    // alone.
    if (word.suggestion) entry["did_you_mean"] = *word.suggestion;
    unread.push_back(std::move(entry));
  }
  Json corrections = Json::array();
  for (const query::SpellingCorrection& correction : result.corrections) {
    corrections.push_back(Json{{"typed", correction.typed}, {"read_as", correction.readAs}});
  }
  return Json{{"interpretation", utf8(result.interpretation)}, {"corrections", std::move(corrections)},
              {"unread_words", std::move(unread)}};
}

// Says plainly that the answer is partial, and which words wait for the pictures.
QString picturesLoadingNote(const std::optional<PictureWait>& wait) {
  QString note = QStringLiteral(
      "Matching by what the pictures show is still loading (it takes a moment after the start): these results "
      "come from dates, places, kinds of item and people alone.");
  // The sentence about waiting words is added only when there are some; the general note and the
  // closing advice are given either way.
  if (wait && !wait->words.empty()) {
    QStringList words;
    for (const QString& word : wait->words) words << QLatin1Char('"') + word + QLatin1Char('"');
    note += QStringLiteral(" Not yet searched in the pictures: %1.").arg(words.join(QStringLiteral(", ")));
  }
  return note + QStringLiteral(" Search again in a few seconds for the full answer.");
}

// Gives the same answer as JSON text and, if asked for, as structuredContent. The text has to be
// dumped first, because the structure is moved into the result afterwards. Image blocks follow the
// text block.
Json toolResult(Json structured, bool withStructure, std::vector<Json> images = {}) {
  Json content = Json::array({Json{{"type", "text"}, {"text", structured.dump()}}});
  for (Json& image : images) content.push_back(std::move(image));
  Json result{{"content", std::move(content)}, {"isError", false}};
  if (withStructure) result["structuredContent"] = std::move(structured);
  return result;
}

}  // namespace

// The library is kept by reference and has to outlive this object. The search log shares the
// library's timers.
LibraryTools::LibraryTools(LibraryAccess& library, LinkOpener openLink)
    : _library(library), _openLink(std::move(openLink)), _searchLog(library.timers()) {}

// The structured flag here goes with the one given to call(): output schemas are advertised when
// answers also carry structuredContent.
Json LibraryTools::describe(bool structured) const {
  // Shared by the list tools that take a limit. Their handlers repeat the range 1 to 500 and the
  // default of 50, so all of these change together.
  const Json limit = integerSchema(1, 500, "How many entries at most (default 50).");
  Json tools = Json::array();
  auto add = [&](const char* name, const char* title, const char* description, Json input, Json output) {
    // Every tool but show_in_zentu is marked read-only; that one acts outside the answer by
    // handing a link to another program.
    Json tool{{"name", name}, {"title", title}, {"description", description}, {"inputSchema", std::move(input)},
              {"annotations", {{"readOnlyHint", std::string(name) != "show_in_zentu"}, {"openWorldHint", false}}}};
    if (structured) tool["outputSchema"] = std::move(output);
    tools.push_back(std::move(tool));
  };
  // The limit's description names no default because it comes from the library's own setting. The
  // note is left out of the required fields, since it is set only while picture matching is
  // loading.
  add("search_photos", "Search photos",
      "Searches the user's Zentu photo library in plain language (people, places, dates, things, feelings, "
      "words spoken in videos), the way the Home screen of Zentu does. Returns the matching items, best first.",
      objectSchema({{"query", {{"type", "string"}, {"minLength", 1}, {"maxLength", kMaxQueryLength},
                               {"description", "What to look for, e.g. \"beach sunsets in Portugal last summer\"."}}},
                    {"media_type", {{"type", "string"}, {"enum", {"all", "photos", "videos"}},
                                    {"description", "Only photos, only videos, or all (default)."}}},
                    {"limit", integerSchema(1, kMaxSearchResults, "How many results at most.")},
                    {"include_thumbnails", {{"type", "boolean"},
                                            {"description", "Also return the first results' thumbnails as images."}}}},
                   {"query"}),
      objectSchema({{"query", {{"type", "string"}}},
                    {"count", {{"type", "integer"},
                               {"description", "How many items match the query; results holds the first of them."}}},
                    {"reading",
                     objectSchema(
                         {{"interpretation", {{"type", "string"}, {"description", "What the query was read as."}}},
                          {"corrections",
                           {{"type", "array"},
                            {"description", "Words read as a name of the library they were close to in spelling."},
                            {"items", objectSchema({{"typed", {{"type", "string"}}}, {"read_as", {{"type", "string"}}}},
                                                   {"typed", "read_as"})}}},
                          {"unread_words",
                           {{"type", "array"},
                            {"description", "Words of the query that nothing read, with a likely meant name."},
                            {"items", objectSchema({{"word", {{"type", "string"}}}, {"did_you_mean", {{"type", "string"}}}},
                                                   {"word"})}}}},
                         {"interpretation", "corrections", "unread_words"})},
                    {"results", {{"type", "array"}, {"items", itemSchema()}}},
                    {"note", {{"type", "string"},
                              {"description", "Present when the answer is partial: matching by what the pictures "
                                              "show was still loading."}}}},
                   {"query", "count", "reading", "results"}));
  add("get_photo_details", "Photo details",
      "Details of one item of the library by its id: date, camera, size, places, people, caption and, for a "
      "video, the words spoken (those matching transcript_query when given).",
      objectSchema({{"id", integerSchema(1, INT64_MAX, "The item's id, as search_photos gave it.")},
                    {"transcript_query", {{"type", "string"}, {"maxLength", kMaxQueryLength}}},
                    {"include_thumbnail", {{"type", "boolean"}}}},
                   {"id"}),
      Json{{"type", "object"},
           {"properties",
            {{"item", itemSchema()},
             {"width", {{"type", Json::array({"integer", "null"})}}},
             {"height", {{"type", Json::array({"integer", "null"})}}},
             {"camera", kNullableString},
             {"caption", kNullableString},
             {"places", {{"type", "array"}, {"items", {{"type", "string"}}}}},
             {"people", {{"type", "array"}, {"items", {{"type", "string"}}}}},
             {"transcript", {{"type", "array"}, {"items", {{"type", "object"}}}}}}},
           {"required", {"item", "places", "people", "transcript"}}});
  // Wraps a list in an object under one required key, since a tool's structured output is
  // described as an object, not a bare array. The key has to match the one the handler returns.
  auto countedList = [](const char* key, Json entry) {
    return objectSchema({{key, {{"type", "array"}, {"items", std::move(entry)}}}}, {key});
  };
  add("list_people", "People", "The people the user has named in Zentu, with how many photos show each.",
      objectSchema({{"limit", limit}}),
      countedList("people", {{"type", "object"},
                             {"properties", {{"id", {{"type", "integer"}}}, {"name", {{"type", "string"}}},
                                             {"photo_count", {{"type", "integer"}}}}}}));
  add("list_places", "Places", "The places where the user's photos were taken, with their photo counts.",
      objectSchema({{"limit", limit}}),
      countedList("places", {{"type", "object"},
                             {"properties", {{"id", {{"type", "integer"}}}, {"name", {{"type", "string"}}},
                                             {"country", kNullableString}, {"photo_count", {{"type", "integer"}}}}}}));
  // The empty object is spelled out so that "properties" becomes {} and not null for a tool
  // without arguments.
  add("list_countries", "Countries", "The countries of the user's photos, with their photo counts.",
      objectSchema(Json::object()),
      countedList("countries", {{"type", "object"},
                                {"properties", {{"code", {{"type", "string"}}}, {"name", {{"type", "string"}}},
                                                {"photo_count", {{"type", "integer"}}}}}}));
  add("list_trips", "Trips", "The trips Zentu found in the library, latest first, with their dates and photo counts.",
      objectSchema({{"limit", limit}}),
      countedList("trips", {{"type", "object"},
                            {"properties", {{"id", {{"type", "integer"}}}, {"name", kNullableString},
                                            {"start_date", {{"type", "string"}}}, {"end_date", {{"type", "string"}}},
                                            {"photo_count", {{"type", "integer"}}}}}}));
  add("show_in_zentu", "Show in Zentu",
      "Opens the given items on the Home screen of the Zentu program on this computer, and gives a handoff code "
      "the user can paste on Zentu's Assistant screen.",
      objectSchema({{"ids", {{"type", "array"}, {"minItems", 1}, {"maxItems", kMaxShownItems},
                             {"items", {{"type", "integer"}, {"minimum", 1}}}}},
                    {"label", {{"type", "string"}, {"maxLength", 200}}}},
                   {"ids"}),
      objectSchema({{"handoff_code", {{"type", "string"}}},
                    {"link", {{"type", "string"}}},
                    {"count", {{"type", "integer"}}},
                    {"opened", {{"type", "boolean"}}}},
                   {"handoff_code", "link", "count", "opened"}));
  return tools;
}

// Warming up is optional, so both kinds of failure are swallowed: a later call opens the library
// again and reports the trouble then. The setting is tested before prepareSearch, so nothing is
// loaded while the integration is off.
void LibraryTools::prepare() {
  try {
    const std::shared_ptr<OpenLibrary> library = _library.open();
    if (library->database().isAiIntegrationEnabled()) library->prepareSearch();
  } catch (const LibraryUnavailable&) {
  } catch (const DatabaseException&) {
  }
}

// The gate through which each tool handler gets its database; a new handler must use it too. The
// setting is asked for on every call. Handlers check their arguments first, so a malformed call is
// reported as such even while the integration is off.
DatabaseService& LibraryTools::enabledLibrary(OpenLibrary& library) {
  DatabaseService& store = library.database();
  if (!store.isAiIntegrationEnabled()) {
    throw ToolFailure(
        "AI integration is turned off in Zentu. To let an assistant use your library, open Zentu, go to Settings, "
        "AI Integration, and turn on Enable AI Integration.");
  }
  return store;
}

// Name and arguments are taken by value because this is a coroutine: references to the caller's
// objects could dangle once the search suspends.
QCoro::Task<Json> LibraryTools::call(std::string name, Json arguments, bool structured) {
  // A client may leave the arguments out for a tool that needs none; null is then read as an empty
  // object. Arrays and scalars are refused.
  if (arguments.is_null()) arguments = Json::object();
  if (!arguments.is_object()) throw ToolCallError("the arguments must be an object");
  // Has to agree with the branches below. The last one is a plain else, so a name added here
  // without its own branch would run showInZentu.
  static const std::set<std::string> known{"search_photos", "get_photo_details", "list_people",  "list_places",
                                           "list_countries", "list_trips",       "show_in_zentu"};
  if (!known.contains(name)) throw ToolCallError("unknown tool \"" + name.substr(0, 64) + "\"");
  Json answer;
  std::vector<Json> images;
  // Turns library trouble into failures the assistant can read: LibraryUnavailable keeps its own
  // message, while a database error is replaced by a general one that shows no internal detail.
  try {
    // Held until the answer is made, whatever the program does to the file meanwhile.
    std::shared_ptr<OpenLibrary> library = _library.open();
    if (name == "search_photos") {
      // The search gets its own share of the library and its own arguments, as it may suspend. The
      // other handlers finish before returning, so references are enough for them.
      Json found = co_await searchPhotos(library, std::move(arguments));
      answer = std::move(found);
    } else if (name == "get_photo_details") {
      answer = photoDetails(*library, arguments);
    } else if (name == "list_people") {
      answer = listPeople(*library, arguments);
    } else if (name == "list_places") {
      answer = listPlaces(*library, arguments);
    } else if (name == "list_countries") {
      answer = listCountries(*library, arguments);
    } else if (name == "list_trips") {
      answer = listTrips(*library, arguments);
    } else {
      answer = showInZentu(*library, arguments);
    }
  } catch (const LibraryUnavailable& error) {
    throw ToolFailure(error.what());
  } catch (const DatabaseException&) {
    throw ToolFailure("The Zentu library is busy or could not be read. Try again in a moment.");
  }
  // "_images" is an agreement between the handlers and this method. It is taken out before
  // toolResult, or the base64 data would be repeated in the text and in the structured answer,
  // whose schema does not list it.
  if (answer.contains("_images")) {
    for (Json& image : answer["_images"]) images.push_back(std::move(image));
    answer.erase("_images");
  }
  co_return toolResult(std::move(answer), structured, std::move(images));
}

// Only a file inside the library's thumbnails folder is read, whatever the row says.
std::optional<Json> LibraryTools::thumbnailContent(const MediaItem& item) const {
  if (!item.thumbnailPath || _library.thumbnailsFolder().isEmpty()) return std::nullopt;
  // Canonical paths have symbolic links and ".." resolved, so the comparison below is between real
  // locations. Both are empty when the path does not exist.
  const QString folder = QDir(_library.thumbnailsFolder()).canonicalPath();
  const QFileInfo info(*item.thumbnailPath);
  const QString canonical = info.canonicalFilePath();
  // The added slash keeps out sibling folders: with a folder /a/thumbs, the file
  // /a/thumbs-old/1.jpg would pass a bare prefix test.
  if (folder.isEmpty() || canonical.isEmpty() || !canonical.startsWith(folder + QLatin1Char('/'))) return std::nullopt;
  if (info.size() <= 0 || info.size() > kMaxThumbnailBytes) return std::nullopt;
  QFile file(canonical);
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  // Asks for one byte more than allowed, since the file may have grown after its size was checked:
  // 524289 bytes read means it is over the limit of 524288 and is dropped.
  const QByteArray bytes = file.read(kMaxThumbnailBytes + 1);
  if (bytes.size() > kMaxThumbnailBytes) return std::nullopt;
  return Json{{"type", "image"}, {"data", bytes.toBase64().toStdString()}, {"mimeType", "image/jpeg"}};
}

// Checks the arguments, waits for the search road, runs the search, counts the matches, cuts the
// ranking to a page, logs it and builds the answer. The shared pointer is held by value so that
// the library, and the store reference taken from it, outlive both suspensions.
QCoro::Task<Json> LibraryTools::searchPhotos(std::shared_ptr<OpenLibrary> library, Json arguments) {
  checkKnownArguments(arguments, {"query", "media_type", "limit", "include_thumbnails"});
  const std::optional<std::string> queryText = stringArgument(arguments, "query", kMaxQueryLength);
  // Trimming serves this test alone: a query of spaces is refused, but an accepted one is
  // searched, logged and echoed exactly as it was typed.
  if (!queryText || QString::fromStdString(*queryText).trimmed().isEmpty()) {
    throw ToolArgumentError("\"query\" must be a text that is not empty");
  }
  const std::string mediaType = stringArgument(arguments, "media_type", 16).value_or("all");
  if (mediaType != "all" && mediaType != "photos" && mediaType != "videos") {
    throw ToolArgumentError("\"media_type\" must be \"all\", \"photos\" or \"videos\"");
  }
  const std::optional<qint64> limit = integerArgument(arguments, "limit", 1, kMaxSearchResults);
  const bool withThumbnails = booleanArgument(arguments, "include_thumbnails");

  // Comes before the search road is awaited, so a library with the integration off is refused
  // without that work.
  DatabaseService& store = enabledLibrary(*library);
  const SearchRoad road = co_await library->searchRoad();
  // Home's own numbers: the library's result limit and search sensitivity.
  const qint64 topN = std::min<qint64>(limit.value_or(store.getSearchResultLimit()), kMaxSearchResults);
  const QString query = QString::fromStdString(*queryText);
  const SearchRequest request{query, QString::fromStdString(mediaType), store.getSearchSensitivity()};
  IntelligenceCoordinatorResult answer;
  std::optional<qint64> count;
  // ToolFailure and DatabaseException are passed on unchanged, the first with its message ready
  // and the second for call() to translate. Their handlers must stay ahead of the general one,
  // which would wrap them as "could not run".
  try {
    IntelligenceCoordinatorResult found = co_await road.coordinator->execute(request.text, request.mediaToggle, topN,
                                                                             request.sensitivity);
    answer = std::move(found);
    count = matchCount(store, answer);
  } catch (const ToolFailure&) {
    throw;
  } catch (const DatabaseException&) {
    throw;
  } catch (const std::exception& error) {
    throw ToolFailure(std::string("The search could not run: ") + error.what());
  }
  // The page: the first topN of the ranking.
  std::vector<RankedPhoto>& ranked = answer.result.photos;
  // The minimum keeps resize from padding a short ranking with blank entries: with topN at 50, 120
  // ranked photos become 50 and 30 stay 30.
  ranked.resize(std::min<std::size_t>(ranked.size(), static_cast<std::size_t>(topN)));
  ResultPage page = readResultPage(store, ranked);
  Json images = Json::array();
  std::vector<QString> hashes;
  for (const MediaItem& item : page.items) {
    hashes.push_back(item.fileHash);
    // The cap counts pictures actually obtained, so an item without a usable thumbnail takes no
    // slot and a later one may fill it. The images therefore need not line up with the results by
    // position.
    if (withThumbnails && images.size() < static_cast<std::size_t>(kMaxThumbnails)) {
      if (std::optional<Json> image = thumbnailContent(item)) images.push_back(std::move(*image));
    }
  }
  // Taken from the items the page really holds, not from the length of the ranking; the log and
  // the answer's count both use it.
  const qint64 shown = static_cast<qint64>(page.items.size());
  _searchLog.record(library, query, std::move(hashes), shown);
  // The count covers all matches, not just the page: 120 matches with 50 shown gives 120. When
  // matchCount has nothing to add, the number shown is used, and the maximum keeps the count from
  // falling below the results listed.
  Json out{{"query", *queryText},
           {"count", count ? std::max(*count, shown) : shown},
           {"reading", readingOf(answer.result)},
           {"results", std::move(page.results)}};
  if (road.picturesLoading) out["note"] = utf8(picturesLoadingNote(answer.pictureWait));
  // Set only when there is a picture to send; call() removes the key again.
  if (!images.empty()) out["_images"] = std::move(images);
  co_return out;
}

// Runs without suspending, so plain references to the library and the arguments are enough.
Json LibraryTools::photoDetails(OpenLibrary& library, const Json& arguments) {
  checkKnownArguments(arguments, {"id", "transcript_query", "include_thumbnail"});
  const std::optional<qint64> id = integerArgument(arguments, "id", 1, INT64_MAX);
  if (!id) throw ToolArgumentError("\"id\" is required");
  const std::optional<std::string> transcriptQuery = stringArgument(arguments, "transcript_query", kMaxQueryLength);
  const bool withThumbnail = booleanArgument(arguments, "include_thumbnail");
  DatabaseService& store = enabledLibrary(library);
  // A private item reads exactly as a missing one, so that its existence shows nowhere.
  const std::optional<MediaItem> item = store.getPublicMediaById(*id);
  if (!item) throw ToolFailure("No item with id " + std::to_string(*id) + " is in the library.");

  Json places = Json::array();
  for (const LocationRecord& place : store.getLocationsForMedia(*id)) {
    places.push_back(utf8(place.displayName && !place.displayName->isEmpty() ? *place.displayName : place.name));
  }
  Json people = Json::array();
  for (const QString& name : store.getNamedPeopleForMedia(*id)) people.push_back(utf8(name));

  // The query is split at spaces and case-folded once, to be compared with folded segments. With
  // no query, or one of spaces, the list stays empty and no segment is filtered out.
  QStringList words;
  if (transcriptQuery) {
    for (const QString& word : QString::fromStdString(*transcriptQuery).split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
      words << word.toCaseFolded();
    }
  }
  Json transcript = Json::array();
  for (const TranscriptSegmentRecord& segment : store.getTranscriptForMedia(*id)) {
    // The cap of 50 applies to segments kept, not segments read, so a match late in a long video
    // is still found as long as fewer than 50 came before it.
    if (transcript.size() >= 50) break;
    const QString folded = segment.text.toCaseFolded();
    // One matching word is enough, and it may be part of a longer one: "beach sun" keeps a segment
    // saying "Sunday at home", because "sunday" contains "sun".
    if (!words.isEmpty() && std::none_of(words.begin(), words.end(), [&](const QString& w) { return folded.contains(w); })) {
      continue;
    }
    transcript.push_back(Json{{"start_ms", segment.startMs}, {"end_ms", segment.endMs}, {"text", utf8(segment.text.left(1000))}});
  }

  const PhotoMetadata& meta = item->metadata;
  // Joining puts a space between make and model even when one is missing, and trimming removes it
  // again. With both missing, the result is empty and is reported as null.
  QString camera = QStringList{meta.cameraMake.value_or(QString()), meta.cameraModel.value_or(QString())}
                       .join(QLatin1Char(' '))
                       .trimmed();
  // The second argument to itemSummary says whether the file lies under a scan folder, which
  // decides if its path may be shown.
  Json out{{"item", itemSummary(*item, store.resolveScanFolderPath(item->filePath).has_value())},
           {"width", meta.originalWidth ? Json(*meta.originalWidth) : Json(nullptr)},
           {"height", meta.originalHeight ? Json(*meta.originalHeight) : Json(nullptr)},
           {"camera", camera.isEmpty() ? Json(nullptr) : Json(utf8(camera))},
           {"caption", optionalText(store.getCaption(*id))},
           {"places", std::move(places)},
           {"people", std::move(people)},
           {"transcript", std::move(transcript)}};
  if (withThumbnail) {
    // Wrapped in an array even for one picture, because call() goes through "_images" as a list.
    if (std::optional<Json> image = thumbnailContent(*item)) out["_images"] = Json::array({std::move(*image)});
  }
  return out;
}

Json LibraryTools::listPeople(OpenLibrary& library, const Json& arguments) {
  checkKnownArguments(arguments, {"limit"});
  // The range is checked before the default is applied, so 0 or 501 is an error and is not quietly
  // adjusted; a missing or null limit gives 50.
  const qint64 limit = integerArgument(arguments, "limit", 1, 500).value_or(50);
  Json people = Json::array();
  for (const CatalogPerson& person : enabledLibrary(library).listCatalogPeople(limit)) {
    people.push_back(Json{{"id", person.id}, {"name", utf8(person.name)}, {"photo_count", person.photoCount}});
  }
  return Json{{"people", std::move(people)}};
}

Json LibraryTools::listPlaces(OpenLibrary& library, const Json& arguments) {
  checkKnownArguments(arguments, {"limit"});
  const qint64 limit = integerArgument(arguments, "limit", 1, 500).value_or(50);
  Json places = Json::array();
  // The country may be unknown: optionalText turns a missing or empty one into null, as the
  // nullable field in the schema allows.
  for (const CatalogPlace& place : enabledLibrary(library).listCatalogPlaces(limit)) {
    places.push_back(Json{{"id", place.id},
                          {"name", utf8(place.name)},
                          {"country", optionalText(place.country)},
                          {"photo_count", place.photoCount}});
  }
  return Json{{"places", std::move(places)}};
}

Json LibraryTools::listCountries(OpenLibrary& library, const Json& arguments) {
  // With an empty list of known names, any argument at all is refused.
  checkKnownArguments(arguments, {});
  Json countries = Json::array();
  for (const CatalogCountry& country : enabledLibrary(library).listCatalogCountries()) {
    countries.push_back(
        Json{{"code", utf8(country.code)}, {"name", utf8(country.name)}, {"photo_count", country.photoCount}});
  }
  return Json{{"countries", std::move(countries)}};
}

Json LibraryTools::listTrips(OpenLibrary& library, const Json& arguments) {
  checkKnownArguments(arguments, {"limit"});
  const qint64 limit = integerArgument(arguments, "limit", 1, 500).value_or(50);
  Json trips = Json::array();
  // A trip's name may be null, but both dates go out as text through isoDate, matching the
  // schema's plain strings.
  for (const CatalogTrip& trip : enabledLibrary(library).listCatalogTrips(limit)) {
    trips.push_back(Json{{"id", trip.id},
                         {"name", optionalText(trip.name)},
                         {"start_date", isoDate(trip.startDate)},
                         {"end_date", isoDate(trip.endDate)},
                         {"photo_count", trip.photoCount}});
  }
  return Json{{"trips", std::move(trips)}};
}

// Turns item ids into a handoff code made from file hashes, then tries to open the link built from
// it. The code is returned whether or not the program could be started, so the user can still
// paste it.
Json LibraryTools::showInZentu(OpenLibrary& library, const Json& arguments) {
  checkKnownArguments(arguments, {"ids", "label"});
  const auto found = arguments.find("ids");
  // An empty list and one above the maximum are refused whole; the list is not cut to fit.
  if (found == arguments.end() || !found->is_array() || found->empty() ||
      found->size() > static_cast<std::size_t>(kMaxShownItems)) {
    throw ToolArgumentError("\"ids\" must be a list of 1 to " + std::to_string(kMaxShownItems) + " item ids");
  }
  std::vector<qint64> ids;
  for (const Json& id : *found) {
    if (!id.is_number_integer()) throw ToolArgumentError("\"ids\" must hold item ids (integers)");
    ids.push_back(id.get<qint64>());
  }
  stringArgument(arguments, "label", 200);
  DatabaseService& store = enabledLibrary(library);
  std::vector<std::string> hashes;
  // Private and unknown ids are dropped without being named. Of five ids with two not public,
  // three hashes go into the code and the count says 3; the call fails only when none is left.
  for (const MediaItem& item : store.getPublicMediaByIds(ids)) hashes.push_back(utf8(item.fileHash));
  if (hashes.empty()) throw ToolFailure("None of these items is in the library.");
  const std::string code = encodeHandoffCode(hashes);
  const std::string link = handoffLink(code);
  // False both when no opener was given and when the opener reports failure. The first test is
  // needed because calling an empty std::function throws.
  const bool opened = _openLink && _openLink(QString::fromStdString(link));
  return Json{{"handoff_code", code}, {"link", link}, {"count", hashes.size()}, {"opened", opened}};
}

}  // namespace zentu::mcp
