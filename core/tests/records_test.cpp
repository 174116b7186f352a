/*
 * Checks project info and metadata records on their way from JSON text to typed records and back
 * to text, files and digests. Readers are held to exact error messages and positions, and writers
 * to exact bytes. The checksum map can also be read apart from its record, as views handed over
 * while parsing goes on, and must agree with the full read. The digest is taken over compact text
 * written from the records, so the layout of the source does not count, but the order of index
 * entries does. File tests cover overwriting, symbolic links and writes that fail midway.
 */
#include <gtest/gtest.h>

#include "kestro/utils/owned_tree.hpp"

#include <fmt/format.h>

#include "kestro/model/records.hpp"
#include "kestro/project/record_files.hpp"
#include "kestro/utils/fs.hpp"
#include "test_support.hpp"

namespace kestro::project {

using model::canonical_project_digest;
using model::canonical_project_digest_hex;
using model::CanonicalDigest;
using model::checksum_algorithm_name;
using model::ChecksumAlgorithm;
using model::ChecksumArrivals;
using model::ChecksumMapRaw;
using model::ChecksumMapView;
using model::describe_usage_keys;
using model::deserialize_usage;
using model::deserialize_usage_list;
using model::InterchangeProjectChecksumRaw;
using model::InterchangeProjectInfoRaw;
using model::InterchangeProjectMetadataRaw;
using model::kUsageMismatch;
using model::parse_checksum_algorithm;
using model::parse_project_info;
using model::parse_project_meta;
using model::parse_project_meta_but_checksum;
using model::parse_project_meta_checksum;
using model::parse_project_meta_checksum_arriving;
using model::ResourceUsageRaw;
using model::serialize_usage;
using model::to_pretty_json;
using model::UnknownUsage;
using model::write_project_info_json;
using model::write_project_meta_json;

namespace {

// Gives `ok` when the text reads, so success and failure can be compared as one string.
std::string info_error(std::string_view text) {
  auto r = parse_project_info(text);
  return r ? std::string("ok") : r.error().message();
}

std::string meta_error(std::string_view text) {
  auto r = parse_project_meta(text);
  return r ? std::string("ok") : r.error().message();
}

// The column is where reading stood when the fault was found. A repeated field is reported at the
// end of its second key, column 18 here, a missing one at the closing brace. For a record written
// as a list, the length named is not the count given: five and six elements both report 6, and the
// positional case of the next test shows that seven are enough.
TEST(InfoRecord, ReadingErrors) {
  struct Case {
    std::string_view input;
    std::string_view message;
  } cases[] = {
      {"{}", "missing field `name` at line 1 column 2"},
      {R"({"name":"a"})", "missing field `version` at line 1 column 12"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"null", "invalid type: null, expected struct InterchangeProjectInfoG at line 1 column 4"},
      {R"({"name":"a","name":"a","version":"1"})", "duplicate field `name` at line 1 column 18"},
      {R"({"name":"a","version":"1","maintainer":null})",
       "invalid type: null, expected a sequence at line 1 column 43"},
      {R"({"name":"a","version":"1","publisher":5})", "invalid type: integer `5`, expected a string at line 1 column 39"},
      {R"({"name":"a","version":"1","topic":["x",null]})", "invalid type: null, expected a string at line 1 column 43"},
      {R"({"Name":"a","version":"1"})", "missing field `name` at line 1 column 26"},
      {R"({"name":"a","version":"1"} {})", "trailing characters at line 1 column 28"},
      {R"(["n",null,null,"1",null])", "invalid length 6, expected struct InterchangeProjectInfoG with 9 elements at line 1 column 24"},
      {R"(["n",null,null,"1",null,[]])", "invalid length 6, expected struct InterchangeProjectInfoG with 9 elements at line 1 column 27"},
      {R"(["n",null,null,"1",null,[],null,[],[],1])", "trailing characters at line 1 column 39"},
      {R"({"name":"a","version":"1","usage":["pkg:kestro/a/b"]})",
       "data did not match any variant of untagged enum InterchangeProjectUsageG at line 1 column 52"},
  };
  for (const auto& c : cases) EXPECT_EQ(info_error(c.input), c.message) << c.input;
}

TEST(InfoRecord, ReadsAndDropsForeignKeys) {
  auto info = parse_project_info(R"({"x":1,"name":"n","version":"1.0.0","publisher":null,"maintainer":[],
      "extra":{"deep":[1,{"a":null}]},"extra":2,"website":"https://e.org"} )");
  ASSERT_TRUE(info) << info.error().message();
  EXPECT_EQ(info->name, "n");
  EXPECT_FALSE(info->publisher);
  EXPECT_TRUE(info->maintainer.empty());
  EXPECT_EQ(info->website, "https://e.org");

  auto foreign = parse_project_info(R"({"name":"n","x":[1e400,"\udc00"],"version":"1"})");
  ASSERT_TRUE(foreign) << foreign.error().message();
  EXPECT_EQ(foreign->version, "1");

  // The list form gives the fields by position: name, publisher, description, version, licence,
  // maintainer, website. The last two positions, topic and usage, may be left off and then read as
  // empty.
  auto positional = parse_project_info(R"(["n","p","d","1.0.0","MIT",["m"],"w"])");
  ASSERT_TRUE(positional);
  EXPECT_EQ(positional->publisher, "p");
  EXPECT_EQ(positional->maintainer, std::vector<std::string>{"m"});
  EXPECT_TRUE(positional->topic.empty());
  EXPECT_TRUE(positional->usage.empty());
}

// `null` is accepted for the optional `checksum` and refused for the required `index`. A checksum
// entry may be an object or a list of exactly two strings: one element is a length error, a third
// is trailing text. A field written twice, such as `value`, is an error, unlike a repeated key of
// a map, which the record below shows.
TEST(MetaRecord, ReadingRules) {
  struct Case {
    std::string_view input;
    std::string_view message;
  } cases[] = {
      {"{}", "missing field `index` at line 1 column 2"},
      {R"({"index":{}})", "missing field `created` at line 1 column 12"},
      {R"({"index":null,"created":"c"})", "invalid type: null, expected a map at line 1 column 13"},
      {R"({"index":{},"created":"c","includesDerived":"yes"})",
       "invalid type: string \"yes\", expected a boolean at line 1 column 49"},
      {R"({"index":{},"created":"c","checksum":null})", "ok"},
      {R"({"index":{"A":1},"created":"c"})", "invalid type: integer `1`, expected a string at line 1 column 15"},
      {R"([{},"c",null,null,null])", "invalid length 5, expected struct InterchangeProjectMetadataG with 6 elements at line 1 column 23"},
      {R"({"index":{},"created":"c","checksum":{"f":{"algorithm":"SHA1"}}})", "missing field `value` at line 1 column 62"},
      {R"({"index":{},"created":"c","checksum":{"f":{}}})", "missing field `value` at line 1 column 44"},
      {R"({"index":{},"created":"c","checksum":{"f":["x"]}})",
       "invalid length 1, expected struct InterchangeProjectChecksumRaw with 2 elements at line 1 column 47"},
      {R"({"index":{},"created":"c","checksum":{"f":["x","A","B"]}})", "trailing characters at line 1 column 52"},
      {R"({"index":{},"created":"c","checksum":{"f":"x"}})",
       "invalid type: string \"x\", expected struct InterchangeProjectChecksumRaw at line 1 column 45"},
      {R"({"index":{},"created":"c","checksum":{"f":{"value":"a","value":"b"}}})",
       "duplicate field `value` at line 1 column 62"},
  };
  for (const auto& c : cases) EXPECT_EQ(meta_error(c.input), c.message) << c.input;

  // A repeated map key keeps its first place and takes its last value: `A` stays in front of `B`
  // but holds `c.sysml`, and `Parts.sysml` stays first with `y` and `MD5`. In the list form the
  // value comes before the algorithm. The foreign member `size` is dropped.
  auto meta = parse_project_meta(R"({"index":{"A":"a.sysml","B":"b.sysml","A":"c.sysml"},"created":"c",
      "checksum":{"Parts.sysml":{"algorithm":"SHA1","value":"x","size":3},"Items.sysml":["0a1b2c3d","ADLER32"],
      "Parts.sysml":{"value":"y","algorithm":"MD5"}}})");
  ASSERT_TRUE(meta) << meta.error().message();
  ASSERT_EQ(meta->index.size(), 2u);
  EXPECT_EQ(meta->index.entries()[0], (std::pair<std::string, std::string>{"A", "c.sysml"}));
  EXPECT_EQ(meta->index.entries()[1].first, "B");
  ASSERT_TRUE(meta->checksum);
  ASSERT_EQ(meta->checksum->size(), 2u);
  EXPECT_EQ(meta->checksum->entries()[0].first, "Parts.sysml");
  EXPECT_EQ(meta->checksum->entries()[0].second, (InterchangeProjectChecksumRaw{"y", "MD5"}));
  EXPECT_EQ(meta->checksum->entries()[1].second, (InterchangeProjectChecksumRaw{"0a1b2c3d", "ADLER32"}));
}

// A map read as views, with texts of its own.
std::optional<ChecksumMapRaw> owned(const std::optional<ChecksumMapView>& view) {
  // A missing map stays missing and does not become an empty one; the records treat the two as
  // different.
  if (!view) return std::nullopt;
  ChecksumMapRaw map;
  for (const auto& [path, entry] : view->map)
    map.insert_or_assign(std::string(path),
                         InterchangeProjectChecksumRaw{std::string(entry.value), std::string(entry.algorithm)});
  return map;
}

// The checksum map read alone is the map of the whole record whenever the
// whole record reads; a document it rejects is one the whole read rejects.
// Where it reads, the rest of the record read past the map is the whole
// record but the map, or fails as the whole read does.
TEST(MetaRecord, ChecksumMapReadAloneAsInTheWholeRecord) {
  const std::string_view documents[] = {
      R"({"index":{},"created":"c"})",
      R"({"index":{},"created":"c","checksum":null})",
      R"({"checksum":{"a":["x","MD5"]},"index":{"A":"a"},"created":"c","metamodel":"m"})",
      R"({"index":{"A":"a.sysml","B":"b.sysml","A":"c.sysml"},"created":"c","includesDerived":true,
          "checksum":{"P.sysml":{"algorithm":"SHA1","value":"x","size":3},"I.sysml":["0a1b","ADLER32"],
          "P.sysml":{"value":"y","algorithm":"MD5"}},"foreign":[1,{"checksum":2}]})",
      R"([{"A":"a"},"c",null,true,false,{"f":{"value":"v","algorithm":"SHA256"}}])",
      R"([{},"c",null,null,null,null])",
      // Escaped texts, one path written twice.
      R"({"index":{},"created":"c","checksum":{"a\u0062.sysml":{"value":"x\n","algorithm":"MD\u0035"},
          "\u00e9.sysml":["\"q\"","SHA1"],"ab.sysml":["z","MD\u0034"]}})",
      // Rejected whole: a field twice, a broken member beside the map, a broken map.
      R"({"index":{},"created":"c","checksum":{},"checksum":{}})",
      R"({"index":{},"created":5,"checksum":{"f":["v","MD5"]}})",
      R"({"index":{},"created":"c","checksum":{"f":"x"}})",
      R"({"index":{},"created":"c","checksum":{}} x)",
      R"({"index":{"A":5},"created":"c","checksum":{"f":["v","MD5"]}})",
      R"({"created":"c","checksum":{"f":["v","MD5"]}})",
      R"({"checksum":{"f":["v","MD5"]},"index":{},"created":"c","index":{}})",
      R"([{},"c",null,null,null,{"f":["v","MD5"]},7])",
  };
  std::size_t diverged_docs = 0;
  // Puts one document through four reads: the whole record, the map alone, the map with its
  // entries handed over, and the record without the map. The results are then compared with one
  // another.
  for (std::string_view doc : documents) {
    auto whole = parse_project_meta(doc);
    auto alone = parse_project_meta_checksum(doc);
    // The same read handing the entries over as they come: in the map's
    // own place, each as it stays, until a path comes again.
    struct Recorder final : ChecksumArrivals {
      // Start of the array the reader fills. It is given once, in `open`; later calls pass just a
      // count, so the array must not move while entries arrive.
      const Entry* entries = nullptr;
      std::size_t room = 0;
      int opened = 0;
      int diverged_calls = 0;
      std::vector<Entry> seen;  // each entry as it was when handed over
      void open(const Entry* at, std::size_t n) override {
        EXPECT_TRUE(seen.empty());
        ++opened;
        entries = at;
        room = n;
      }
      // `count` is the number of finished entries so far and must grow by one per call, so the new
      // entry is at `count - 1`: the third call has count 3 and reads `entries[2]`. No call may
      // follow `diverged`, and the count may not pass the room announced by `open`.
      void arrived(std::size_t count) override {
        EXPECT_EQ(diverged_calls, 0);
        ASSERT_EQ(count, seen.size() + 1);
        ASSERT_LE(count, room);
        seen.push_back(entries[count - 1]);
      }
      void diverged() override { ++diverged_calls; }
    } recorder;
    // Declared outside the call because the reader fills it, while the returned value just tells
    // whether there was a map. It must stay alive as long as `recorder.entries` is read below.
    ChecksumMapView view;
    auto arriving = parse_project_meta_checksum_arriving(doc, view, recorder);
    auto same = [](const ChecksumArrivals::Entry& a, const ChecksumArrivals::Entry& b) {
      return a.first == b.first && a.second.value == b.second.value && a.second.algorithm == b.second.algorithm;
    };
    EXPECT_LE(recorder.opened, 1) << doc;
    EXPECT_LE(recorder.diverged_calls, 1) << doc;
    // Compares the array after the read with the copies taken on arrival. An entry handed over
    // must not change later, even when its path comes again: the array then keeps the first value,
    // while the finished map holds the last.
    for (std::size_t i = 0; i < recorder.seen.size(); ++i) EXPECT_TRUE(same(recorder.entries[i], recorder.seen[i])) << doc;
    ASSERT_EQ(arriving.has_value(), alone.has_value()) << doc;
    // Both ways of reading the map must fail with the same message, and then the whole record must
    // fail too. There is no map to look at afterwards, so the remaining comparisons are skipped.
    if (!alone) {
      EXPECT_EQ(arriving.error().message(), alone.error().message()) << doc;
      EXPECT_FALSE(whole) << doc;
      continue;
    }
    EXPECT_EQ(*arriving, alone->has_value()) << doc;
    if (*alone) {
      const auto& entries = (*alone)->map.entries();
      ASSERT_LE(recorder.seen.size(), entries.size()) << doc;
      // Where a path came again, its entry in the map is the later one.
      for (std::size_t i = 0; i < recorder.seen.size(); ++i) {
        if (recorder.diverged_calls == 0)
          EXPECT_TRUE(same(recorder.seen[i], entries[i])) << doc;
        else
          EXPECT_EQ(recorder.seen[i].first, entries[i].first) << doc;
      }
      // Without a repeated path every entry has been handed over, and the array is the finished
      // map's own storage. The comparison of addresses proves that nothing was copied or moved.
      if (recorder.diverged_calls == 0) {
        EXPECT_EQ(recorder.seen.size(), entries.size()) << doc;
        EXPECT_EQ(recorder.entries, view.map.entries().data()) << doc;
      }
    } else {
      EXPECT_EQ(recorder.opened, 0) << doc;
    }
    diverged_docs += recorder.diverged_calls;
    auto rest = parse_project_meta_but_checksum(doc);
    if (whole) {
      EXPECT_EQ(owned(*alone), whole->checksum) << doc;
      ASSERT_TRUE(rest) << doc;
      EXPECT_FALSE(rest->checksum) << doc;
      // The rest of the record comes without its map. Putting the map back allows one comparison
      // of full records, which covers the remaining fields together.
      rest->checksum = whole->checksum;
      EXPECT_EQ(*rest, *whole) << doc;
    } else {
      ASSERT_FALSE(rest) << doc;
      EXPECT_EQ(rest.error().message(), whole.error().message()) << doc;
    }
  }
  // The two maps with a path written twice stop handing entries over.
  EXPECT_EQ(diverged_docs, 2u);
  // The skipped members are not checked.
  EXPECT_TRUE(parse_project_meta_checksum(R"({"index":{},"created":5,"checksum":{"f":["v","MD5"]}})"));
}

// Names must match byte for byte, with no trimming or change of case. The use of hyphens differs
// by name: `SHA-384` is accepted and `SHA384` is not, while `SHA-256` is refused.
TEST(ChecksumAlgorithmNames, ExactMatch) {
  EXPECT_EQ(parse_checksum_algorithm("SHA-384"), ChecksumAlgorithm::Sha384);
  EXPECT_EQ(parse_checksum_algorithm("NONE"), ChecksumAlgorithm::None);
  EXPECT_EQ(parse_checksum_algorithm("BLAKE2b-256"), ChecksumAlgorithm::Blake2b256);
  for (auto bad : {"SHA384", "sha256", " SHA256", "SHA256 ", "SHA512", "Sha256", "SHA-256", "BLAKE2B-256", ""})
    EXPECT_FALSE(parse_checksum_algorithm(bad)) << bad;
  // Converts each value to its name and back. The loop needs the enumerators to be numbered from 0
  // without gaps and `Adler32` to be the last; one added after it would not be tested.
  for (int i = 0; i <= static_cast<int>(ChecksumAlgorithm::Adler32); ++i) {
    auto a = static_cast<ChecksumAlgorithm>(i);
    EXPECT_EQ(parse_checksum_algorithm(checksum_algorithm_name(a)), a);
  }
}

// Which variant a usage element reads as, and what is written back; what is
// written reads back as the same usage. A repeated key counts with its last
// value, as the usage keeps it.
TEST(Usage, VariantTieBreaks) {
  // The variants are tried in the order of their numbers, and the first whose required keys are
  // strings wins. `{"resource":2,...}` with a full directory form is thus a directory, while a
  // numeric `versionConstraint` leaves no variant that fits and gives an unknown usage. A `null`
  // constraint counts as absent. Known variants are written with their own keys in a fixed order
  // and lose the others; an unknown one keeps its keys and their order.
  struct Case {
    std::string_view element;
    int variant;  // 0 Resource, 1 Directory, 2 KparPath, 3 Unknown
    std::string_view written;
  } cases[] = {
      {R"({"resource":"r","dir":"d","publisher":"p","name":"n"})", 0, R"({"resource":"r"})"},
      {R"({"resource":"r","versionConstraint":null})", 0, R"({"resource":"r"})"},
      {R"({"resource":"","versionConstraint":""})", 0, R"({"resource":"","versionConstraint":""})"},
      {R"({"dir":"d","kparPath":"k","publisher":"p","name":"n"})", 1, R"({"dir":"d","publisher":"p","name":"n"})"},
      {R"({"name":"n","kparPath":"k","publisher":"p"})", 2, R"({"kparPath":"k","publisher":"p","name":"n"})"},
      {R"({"resource":1})", 3, R"({"resource":1})"},
      {R"({"resource":"a","resource":"b"})", 0, R"({"resource":"b"})"},
      {R"({"resource":"urn:a:b","resource":"pkg:kestro/acme/base"})", 0, R"({"resource":"pkg:kestro/acme/base"})"},
      {R"({"resource":1,"resource":"b"})", 0, R"({"resource":"b"})"},
      {R"({"resource":"b","resource":1})", 3, R"({"resource":1})"},
      {R"({"resource":"r","versionConstraint":"1","versionConstraint":null})", 0, R"({"resource":"r"})"},
      {R"({"resource":"r","versionConstraint":null,"versionConstraint":2})", 3, R"({"resource":"r","versionConstraint":2})"},
      {R"({"dir":"a","publisher":"p","dir":"b","name":"n"})", 1, R"({"dir":"b","publisher":"p","name":"n"})"},
      {R"({"kparPath":"k","publisher":"p","name":null,"name":"n"})", 2, R"({"kparPath":"k","publisher":"p","name":"n"})"},
      {R"({"kind":"x","kind":{"a":1,"b":2,"a":3}})", 3, R"({"kind":{"a":3,"b":2}})"},
      {R"({"resource":"r","versionConstraint":2})", 3, R"({"resource":"r","versionConstraint":2})"},
      {R"({"resource":2,"dir":"d","publisher":"p","name":"n"})", 1, R"({"dir":"d","publisher":"p","name":"n"})"},
      {R"({"dir":"d","name":"n","publisher":null})", 3, R"({"dir":"d","name":"n","publisher":null})"},
      {R"({"Resource":"r","dir":"d","publisher":"p","name":"n"})", 1, R"({"dir":"d","publisher":"p","name":"n"})"},
      {R"({"kparPath":"k","publisher":"p"})", 3, R"({"kparPath":"k","publisher":"p"})"},
      {R"({})", 3, R"({})"},
      {R"({"b":{"z":1,"y":[-1,2.5,{"q":true}]},"a":2})", 3, R"({"b":{"z":1,"y":[-1,2.5,{"q":true}]},"a":2})"},
  };
  for (const auto& c : cases) {
    json::Reader r(c.element);
    auto tree = r.read_value();
    ASSERT_TRUE(tree);
    auto usage = deserialize_usage(*tree);
    ASSERT_TRUE(usage) << c.element;
    // The expected number is the position in the `std::variant`, so reordering its alternatives
    // changes what these rows mean.
    EXPECT_EQ(static_cast<int>(usage->index()), c.variant) << c.element;
    json::Writer w;
    serialize_usage(*usage, w);
    EXPECT_EQ(w.str(), c.written) << c.element;
    auto again = deserialize_usage(*json::Reader(w.str()).read_value());
    ASSERT_TRUE(again) << c.element;
    EXPECT_EQ(*again, *usage) << c.element;
  }
}

TEST(Usage, ListErrorsAndKeyDescriptions) {
  // An element that is not an object is an error. An object that fits no known form is not: it is
  // kept as an unknown usage.
  for (auto bad : {R"("pkg:kestro/a/b")", R"(["r","1.0"])", "1", "null"}) {
    json::Value v = *json::Reader(bad).read_value();
    EXPECT_EQ(deserialize_usage(v).error().message(), kUsageMismatch) << bad;
  }
  // The three columns show when a fault is noticed. `null` is reported after its 4 characters, a
  // map at column 0 before its brace is consumed. The element `3` stands at column 20, but the
  // error names 21, the closing bracket, because the list is read to its end before its elements
  // are matched.
  for (auto [list, message] : std::initializer_list<std::pair<std::string_view, std::string_view>>{
           {"null", "invalid type: null, expected a sequence at line 1 column 4"},
           {"{}", "invalid type: map, expected a sequence at line 1 column 0"},
           {"[{\"resource\":\"a\"}, 3]", "data did not match any variant of untagged enum InterchangeProjectUsageG at line 1 column 21"},
       }) {
    json::Reader r(list);
    EXPECT_EQ(deserialize_usage_list(r).error().message(), message) << list;
  }
  json::Reader r(R"([{"kind":"x","path":"y"},{}])");
  auto list = deserialize_usage_list(r);
  ASSERT_TRUE(list);
  // `std::get` throws if the element was read as another variant, so this also checks that both
  // objects came out as unknown.
  EXPECT_EQ(describe_usage_keys(std::get<UnknownUsage>((*list)[0]).object), "`kind`, `path`");
  EXPECT_EQ(describe_usage_keys(std::get<UnknownUsage>((*list)[1]).object), "no keys");
}

// Sets the two fields a record cannot do without. The others keep their defaults, which the pretty
// writer leaves out.
InterchangeProjectInfoRaw minimal_info(std::string name, std::string version) {
  InterchangeProjectInfoRaw info;
  info.name = std::move(name);
  info.version = std::move(version);
  return info;
}

TEST(PrettyJson, InfoLayout) {
  EXPECT_EQ(to_pretty_json(minimal_info("Kernel Function Library", "1.0.0")),
            "{\n  \"name\": \"Kernel Function Library\",\n  \"version\": \"1.0.0\"\n}\n");
  // A present but empty `publisher` is written, whereas absent optionals and empty lists, such as
  // `topic` here, are omitted. The tab and the quotes are escaped; the slash and the bytes of the
  // accented letter are written as they are.
  auto info = minimal_info("n", "1");
  info.publisher = "";
  info.description = "tab\there \"q\" / \xC3\xA9";
  info.maintainer = {"m"};
  info.usage.push_back(ResourceUsageRaw{"urn:x", std::nullopt});
  info.usage.push_back(UnknownUsage{});
  EXPECT_EQ(to_pretty_json(info),
            "{\n  \"name\": \"n\",\n  \"publisher\": \"\",\n  \"description\": \"tab\\there \\\"q\\\" / \xC3\xA9\",\n"
            "  \"version\": \"1\",\n  \"maintainer\": [\n    \"m\"\n  ],\n  \"usage\": [\n    {\n"
            "      \"resource\": \"urn:x\"\n    },\n    {}\n  ]\n}\n");
}

// An empty `index` is written, and so are `includesDerived` when it is false and `checksum` when
// it is an empty map, because both are set. Once reset they disappear. `B` is inserted before `A`
// and stays there, as the writer does not sort.
TEST(PrettyJson, MetaLayoutRoundTrip) {
  const std::string text =
      "{\n  \"index\": {},\n  \"created\": \"2025-01-01T00:00:00Z\",\n  \"includesDerived\": false,\n"
      "  \"checksum\": {}\n}\n";
  auto meta = parse_project_meta(text);
  ASSERT_TRUE(meta);
  EXPECT_EQ(to_pretty_json(*meta), text);
  meta->index.insert_or_assign("B", "b");
  meta->index.insert_or_assign("A", "a");
  meta->checksum.reset();
  meta->includes_derived.reset();
  EXPECT_EQ(to_pretty_json(*meta),
            "{\n  \"index\": {\n    \"B\": \"b\",\n    \"A\": \"a\"\n  },\n  \"created\": \"2025-01-01T00:00:00Z\"\n}\n");
}

TEST(RecordFiles, WriteSameBytesAndRefuseExisting) {
  TempDir dir;
  LocalSrcProject project{dir.path()};
  auto info = minimal_info("Kernel Function Library", "1.0.0");
  InterchangeProjectMetadataRaw meta;
  meta.created = "2025-01-01T00:00:00Z";
  // The last argument says whether an existing record may be replaced. With `false` the first
  // write succeeds, and the same call further down is refused.
  ASSERT_TRUE(write_project_info(project, info, false));
  ASSERT_TRUE(write_project_meta(project, meta, false));
  EXPECT_EQ(*read_file(project.info_path()), to_pretty_json(info));
  EXPECT_EQ(*read_file(project.meta_path()), to_pretty_json(meta));
  EXPECT_EQ(write_project_info(project, info, false).error().message(), "`.project.json` already exists");
  EXPECT_EQ(write_project_meta(project, meta, false).error().message(), "'.meta.json' already exists");
  info.version = "2.0.0";
  ASSERT_TRUE(write_project_info(project, info, true));
  EXPECT_EQ(parse_project_info(*read_file(project.info_path()))->version, "2.0.0");

  // The project's directory does not exist. Permission to overwrite does not make the writer
  // create it, so the failure is an input/output error that names the file.
  LocalSrcProject missing{dir.path() / "nope"};
  auto err = write_project_info(missing, info, true);
  ASSERT_FALSE(err);
  EXPECT_TRUE(err.error().holds<LocalSrcError::Io>());
  EXPECT_NE(err.error().message().find("failed to create file\n  `"), std::string::npos);
}

// The expected digest is a fixed value: a change to the compact text, even in the order of its
// members, changes it and so the digest of existing projects.
TEST(CanonicalDigest, WorkedExampleAndSensitivity) {
  auto info = minimal_info("x", "1.0.0");
  InterchangeProjectMetadataRaw meta;
  meta.created = "2025-01-01T00:00:00Z";
  EXPECT_EQ(canonical_project_digest_hex(info, meta),
            "f467ecb64c7ce9abc654af69d80f3f23c0e3045ea1269909d82c944a11c659fb");
  // Pretty or compact, members in any order: the records decide.
  auto reread = parse_project_info("{\n \"version\": \"1.0.0\",\n \"maintainer\": [], \"name\": \"x\", \"q\": 1}");
  EXPECT_EQ(canonical_project_digest_hex(*reread, meta), canonical_project_digest_hex(info, meta));
  // An empty checksum map is written as `{}` and a missing one is not written, so the two records
  // have different digests.
  auto with_empty_checksum = meta;
  with_empty_checksum.checksum.emplace();
  EXPECT_NE(canonical_project_digest_hex(info, with_empty_checksum), canonical_project_digest_hex(info, meta));
  // Copied while the index is still empty. The two records then receive the same pairs in opposite
  // order, and the digests must differ.
  auto swapped = meta;
  meta.index.insert_or_assign("A", "a");
  meta.index.insert_or_assign("B", "b");
  swapped.index.insert_or_assign("B", "b");
  swapped.index.insert_or_assign("A", "a");
  EXPECT_NE(canonical_project_digest_hex(info, meta), canonical_project_digest_hex(info, swapped));
}

TEST(CanonicalDigest, DigestOfTheCompactTextsWhateverTheIndexLength) {
  // An index of any length (a long one is digested while it is written)
  // gives the SHA-256 of the compact info text followed by the compact
  // metadata text.
  auto info = minimal_info("x", "1.0.0");
  // The lengths cover an empty index, a single entry and one long enough to be digested in parts.
  // The reference value hashes both texts joined in memory with no separator. The quotes in the
  // paths make the writer escape them, and the checksum after the index shows that the text
  // following a long index is digested too.
  for (int symbols : {0, 1, 3000}) {
    InterchangeProjectMetadataRaw meta;
    meta.created = "2025-01-01T00:00:00Z";
    for (int i = 0; i < symbols; ++i)
      meta.index.insert_or_assign(fmt::format("Symbol{}", i), fmt::format("pkg{}/\"File\"{}.sysml", i % 7, i));
    meta.checksum.emplace();
    meta.checksum->insert_or_assign("a.sysml", InterchangeProjectChecksumRaw{"v", "SHA1"});
    json::Writer info_text;
    write_project_info_json(info, info_text);
    json::Writer meta_text;
    write_project_meta_json(meta, meta_text);
    EXPECT_EQ(canonical_project_digest(info, meta), sha256(info_text.str() + meta_text.str())) << symbols;
  }
}

TEST(CanonicalDigest, ChecksumMapInPiecesDigestsAsWhole) {
  // The checksum map's text digested in pieces of any length, cut anywhere
  // (inside a member, an escape, a key), gives the digest of the whole
  // records; the digest of the map's absence is another.
  auto info = minimal_info("x", "1.0.0");
  // Has no checksum map: this is the form `CanonicalDigest` starts from, with the map's text
  // supplied afterwards. The reference records get the same map as a field.
  InterchangeProjectMetadataRaw meta;
  meta.created = "2025-01-01T00:00:00Z";
  meta.index.insert_or_assign("A", "a.sysml");
  ChecksumMapRaw several;
  several.insert_or_assign("a.sysml", InterchangeProjectChecksumRaw{std::string(64, 'e'), "SHA256"});
  several.insert_or_assign("dir/\"quoted\"\n.sysml", InterchangeProjectChecksumRaw{"", "NONE"});
  several.insert_or_assign("b.sysml", InterchangeProjectChecksumRaw{"AB", "MD5"});
  ChecksumMapRaw one;
  one.insert_or_assign("only.sysml", InterchangeProjectChecksumRaw{"v", "SHA1"});
  for (const auto& map : {ChecksumMapRaw{}, one, several}) {
    // Writes the map the way a caller sending pieces must: compact, braces included, with the
    // entries in the order of the map.
    json::Writer text;
    text.begin_object();
    for (const auto& [path, entry] : map) write_checksum_entry(path, entry, text);
    text.end_object();
    const std::string whole = text.str();
    auto with_map = meta;
    with_map.checksum = map;
    const auto expected = canonical_project_digest(info, with_map);
    for (std::size_t piece : {std::size_t{1}, std::size_t{2}, std::size_t{7}, whole.size()}) {
      // A new digest for each piece length, since one takes a single map: pieces in order, then
      // one call of `finish_pieces`. The last piece may be shorter, as `substr` stops at the end.
      // The empty map's text is the two bytes `{}`, so a length of 7 gives one piece of 2.
      CanonicalDigest digest(info, meta);
      for (std::size_t at = 0; at < whole.size(); at += piece)
        digest.checksum_piece(std::string_view(whole).substr(at, piece));
      EXPECT_EQ(digest.finish_pieces(), expected) << whole << " in pieces of " << piece;
    }
    EXPECT_NE(expected, canonical_project_digest(info, meta));
  }
}

}  // namespace
}  // namespace kestro::project

namespace kestro::project::records_test {
namespace {

TEST(RecordFiles, WriteThroughLinkKeepsLinkAndMode) {
  // A project whose `.project.json` is a link to a file elsewhere in the
  // project: the file it leads to is rewritten, the link and the file's
  // permission bits stay, and nothing is left beside either.
  TempDir dir;
  auto shared = dir.path() / "p/shared/info.json";
  write_text(shared, "{}");
  ::chmod(shared.c_str(), 0600);
  // The target is relative to the directory of the link, so it leads to `p/shared/info.json`.
  std::filesystem::create_symlink("shared/info.json", dir.path() / "p/.project.json");
  LocalSrcProject project{dir.path() / "p"};
  auto info = minimal_info("linked", "1.0.0");
  ASSERT_TRUE(write_project_info(project, info, true));
  // Moving a finished file onto the link's own path would leave a regular file here and the shared
  // one unchanged. The writer therefore has to find the link's target first and replace that.
  EXPECT_TRUE(std::filesystem::is_symlink(project.info_path()));
  EXPECT_EQ(*read_file(shared), to_pretty_json(info));
  struct stat st;
  ::stat(shared.c_str(), &st);
  // The mask removes the file type bits from `st_mode`, leaving the permission bits to compare
  // with the 0600 set above.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  // Two entries are `shared` and `.project.json`, and the directory below holds just `info.json`.
  // A temporary file left behind in either place would raise the count.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path() / "p"), std::filesystem::directory_iterator()), 2);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path() / "p/shared"), std::filesystem::directory_iterator()), 1);
  // Without overwrite, the file the link leads to counts as existing.
  EXPECT_TRUE(write_project_info(project, info, false).error().holds<LocalSrcError::AlreadyExists>());
}

TEST(RecordFiles, ALinkOutOfTheProjectIsRefusedNamingBothPaths) {
  // A record shared with another checkout (or planted) is not this
  // project's to write, dangling or not: nothing is made or changed there.
  TempDir dir;
  write_text(dir.path() / "other/.meta.json", "{}");
  std::filesystem::create_directory(dir.path() / "p");
  // The first link dangles and the second leads to an existing file. Their writes also differ in
  // the overwrite argument, `false` and `true`, so neither a missing target nor permission to
  // overwrite lets a record be written outside the project.
  std::filesystem::create_symlink("../other/missing.json", dir.path() / "p/.project.json");
  std::filesystem::create_symlink("../other/.meta.json", dir.path() / "p/.meta.json");
  LocalSrcProject project{dir.path() / "p"};
  auto info = write_project_info(project, minimal_info("linked", "1.0.0"), false);
  ASSERT_FALSE(info);
  EXPECT_NE(info.error().message().find(link_refusal_text(project.info_path(), LinkStandsFor::File)), std::string::npos)
      << info.error().message();
  EXPECT_NE(link_refusal_text(project.info_path()).find("(to `../other/missing.json`)"), std::string::npos);
  auto meta = write_project_meta(project, model::InterchangeProjectMetadataRaw{}, true);
  ASSERT_FALSE(meta);
  EXPECT_NE(meta.error().message().find(link_refusal_text(project.meta_path(), LinkStandsFor::File)), std::string::npos);
  // Opening the dangling link for writing would have created this file, so the refusal must come
  // before the open.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "other/missing.json"));
  EXPECT_EQ(*read_file(dir.path() / "other/.meta.json"), "{}");
}

TEST(RecordFiles, FailedWriteIsASerializationFailure) {
  // The record's text cannot be written (a file-size limit stands for a full
  // disk): the serialization failure names the target, and the previous
  // record stays whole.
  TempDir dir;
  LocalSrcProject project{dir.path()};
  InterchangeProjectMetadataRaw meta;
  meta.created = "2025-01-01T00:00:00Z";
  ASSERT_TRUE(write_project_meta(project, meta, false));
  // No info record has been written yet, so the two rows cover a target that is missing and one
  // that exists. The texts of 100000 characters are far beyond the limit of 4096 bytes, which
  // makes the write fail partway.
  auto info = minimal_info("big", "1.0.0");
  info.description = std::string(100000, 'd');
  meta.metamodel = std::string(100000, 'm');
  struct Case {
    std::function<std::expected<void, LocalSrcError>()> write;
    std::filesystem::path target;
    std::string context;
  } cases[] = {
      {[&] { return write_project_info(project, info, true); }, project.info_path(),
       "failed to serialize and write project info to"},
      {[&] { return write_project_meta(project, meta, true); }, project.meta_path(),
       "failed to serialize and write project metadata to"},
  };
  for (const auto& c : cases) {
    // A missing target counts as empty text here and in the last check. For the metadata, the old
    // record must still be there, so the new text cannot be written straight into the target:
    // opening that for writing would already have emptied it.
    auto before = std::filesystem::exists(c.target) ? *read_file(c.target) : std::string();
    auto r = with_file_size_limit(4096, c.write);
    ASSERT_FALSE(r) << c.target;
    EXPECT_TRUE(r.error().holds<LocalSrcError::Serialize>());
    // Number 27 is `EFBIG` on Linux, the error for a file that grows past the size limit.
    EXPECT_EQ(r.error().message(), "project serialization error: " + c.context + " `" + c.target.string() +
                                       "`: File too large (os error 27)");
    EXPECT_EQ(std::filesystem::exists(c.target) ? *read_file(c.target) : std::string(), before);
  }
}

}  // namespace
}  // namespace kestro::project::records_test
