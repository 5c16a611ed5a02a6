/*
 * Runs a SecureStore against an in-memory keychain and checks both what it returns and what is
 * left in the keychain. The fixture shares one FakeKeychain between the store and its helpers, so
 * a test can plant raw bytes, make one operation fail, and look at the stored bytes without going
 * through the store. A read answers in two layers: the outer result tells whether the keychain and
 * the decoding worked, the inner optional whether there is an item. An operation armed with
 * failWith goes on failing until it is set back to success, so the order of arming, acting and
 * inspecting matters.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include <veskcore/keychain.hpp>
#include <veskcore/records.hpp>
#include <veskcore/secure_store.hpp>
#include <veskcore/store-doubles/fake_keychain.hpp>

using veskcore::Bytes;
using veskcore::FakeKeychain;
using veskcore::IdentityRecord;
using veskcore::KeychainStatus;
using veskcore::PairedDeviceRecord;
using veskcore::SecureStore;
using StoreError = veskcore::SecureStore::StoreError;
using Operation = veskcore::FakeKeychain::Operation;
namespace KeychainCode = veskcore::KeychainCode;

namespace veskcore {
// Failure messages show the error's text, never the raw object.
void PrintTo(const SecureStore::StoreError& error, std::ostream* out) {
    *out << error.message();
}
}  // namespace veskcore

namespace {

// The store and the direct keychain calls in plant and stored must use this same name, or the
// helpers would look at other items than the store does.
constexpr std::string_view kService = "app.brindlex.test";

// Copies by length, so zero bytes inside the text survive.
Bytes bytesOf(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

std::string textOf(const Bytes& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// Test data shaped like an identity; no real key material.
IdentityRecord sampleIdentity() {
    // The first field has five bytes, so its Base64 ends in padding, and its 0xFF yields a '/',
    // which differs between the standard and the URL alphabet. The second has three bytes and
    // needs no padding.
    return IdentityRecord{Bytes{0x30, 0x82, 0x00, 0xFF, 0x10}, Bytes{0x30, 0x81, 0x01},
                          std::string(64, 'a')};
}

// Counts its calls, so that a test can tell a stored identity from a newly made one.
struct CountingGenerator {
    int calls = 0;
    // A test may change this before the first call; the generator reads it when called, not when
    // function() is called.
    IdentityRecord identity = sampleIdentity();

    // The returned function holds a pointer to this object, so the object must outlive it and must
    // not be moved meanwhile. It hands out a copy of identity.
    veskcore::IdentityGenerator function() {
        return [this] {
            ++calls;
            return identity;
        };
    }
};

// A type of its own, so that a test can tell the generator's exception from any other
// runtime_error on the way out.
struct FakeCoreError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// GoogleTest builds a new fixture for each test, so neither items nor armed failures pass from one
// test to the next.
class SecureStoreTest : public ::testing::Test {
  protected:
    // Puts bytes into the keychain directly, as another writer might have left them.
    void plant(std::string_view key, std::string_view bytes) {
        // ASSERT leaves just this helper: the test is marked as failed but its body goes on.
        ASSERT_EQ(keychain->add({kService, key}, bytesOf(bytes)), KeychainCode::success);
    }

    // The item's bytes as the keychain holds them, or none.
    std::optional<Bytes> stored(std::string_view key) {
        // This goes through the same copy operation as the store's reads. A test that has made
        // copy fail must set it back to success before it looks here.
        auto bytes = keychain->copy({kService, key});
        if (!bytes) {
            // Any other error would make "none" a false answer, so it fails the test.
            EXPECT_EQ(bytes.error(), KeychainCode::itemNotFound);
            return std::nullopt;
        }
        return *bytes;
    }

    // Must stay above store: members are initialised in order of declaration, and the store's
    // initialiser uses this pointer.
    std::shared_ptr<FakeKeychain> keychain = std::make_shared<FakeKeychain>();
    SecureStore store{std::string(kService), keychain};
};

}  // namespace

TEST(StoreErrorText, GivesStatusWithItsMessageOrUnknownAndTheKey) {
    struct Case {
        StoreError error;
        std::string text;
    };
    // Codes without a message still show their number, whether negative (-4) or positive (70000),
    // so the report stays useful.
    const std::vector<Case> cases = {
        {StoreError::keychain(-25308),
         "Keychain error -25308: The keychain is locked and was not unlocked"},
        {StoreError::keychain(-25291),
         "Keychain error -25291: No keychain is available: the Secret Service cannot be reached"},
        {StoreError::keychain(-4), "Keychain error -4: unknown"},
        {StoreError::keychain(70000), "Keychain error 70000: unknown"},
        {StoreError::corrupt("paired"), "Stored item paired is unreadable"},
        {StoreError::corrupt(""), "Stored item  is unreadable"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.error.message(), c.text);
    }
}

// The codes are listed by hand, so a new one is covered once it is added here. The first check
// looks at the message lookup, the second at the error text built from it.
TEST(StoreErrorText, EveryCodeOfOurKeychainsHasAMessage) {
    for (const KeychainStatus status :
         {KeychainCode::invalidParameter, KeychainCode::notAvailable, KeychainCode::duplicateItem,
          KeychainCode::noDefaultKeychain, KeychainCode::itemNotFound,
          KeychainCode::interactionNotAllowed, KeychainCode::internalFailure}) {
        EXPECT_TRUE(veskcore::keychainMessage(status).has_value()) << status;
        EXPECT_EQ(StoreError::keychain(status).message().find("unknown"), std::string::npos);
    }
}

TEST_F(SecureStoreTest, KeyNeverWrittenReadsAsNoneAndRemovesWithoutError) {
    const auto data = store.data("never");
    // Success with nothing inside: a missing item is an answer, not an error.
    ASSERT_TRUE(data.has_value());
    EXPECT_FALSE(data->has_value());
    // Removing what is not there counts as done, so callers need not look first.
    EXPECT_TRUE(store.remove("never").has_value());
    const auto paired = store.value<std::vector<PairedDeviceRecord>>("never");
    ASSERT_TRUE(paired.has_value());
    EXPECT_FALSE(paired->has_value());
}

TEST_F(SecureStoreTest, WritingTwiceKeepsTheSecondBytesAndEmptyIsNotNone) {
    ASSERT_TRUE(store.set(bytesOf("first"), "instance").has_value());
    // The first set has to add the item, this one has to update it. Both go through the same call,
    // and the caller need not know which applies.
    ASSERT_TRUE(store.set(bytesOf("second"), "instance").has_value());
    EXPECT_EQ(store.data("instance").value(), bytesOf("second"));

    // An item of zero bytes is still an item. The read gives an empty Bytes here, and std::nullopt
    // after the remove below.
    ASSERT_TRUE(store.set(Bytes{}, "instance").has_value());
    EXPECT_EQ(store.data("instance").value(), Bytes{});

    ASSERT_TRUE(store.remove("instance").has_value());
    EXPECT_EQ(store.data("instance").value(), std::nullopt);
}

TEST_F(SecureStoreTest, ItemsAreNamedByServiceAndKey) {
    // Same keychain, other service: what keeps the two stores apart is the service name alone.
    const SecureStore other("app.brindlex.other", keychain);
    ASSERT_TRUE(store.set(bytesOf("mine"), "instance").has_value());
    ASSERT_TRUE(other.set(bytesOf("theirs"), "instance").has_value());
    ASSERT_TRUE(store.set(bytesOf("name"), "paired").has_value());

    EXPECT_EQ(store.data("instance").value(), bytesOf("mine"));
    EXPECT_EQ(other.data("instance").value(), bytesOf("theirs"));
    // "paired" was written under the first service, so the second must not find it.
    EXPECT_EQ(other.data("paired").value(), std::nullopt);

    ASSERT_TRUE(other.remove("instance").has_value());
    EXPECT_EQ(store.data("instance").value(), bytesOf("mine"));
}

TEST_F(SecureStoreTest, AReadFailureIsRaisedNotTakenForAMissingItem) {
    // The item is there before copy is made to fail, so a "none" below would be plainly wrong.
    plant("paired", "[]");
    keychain->failWith(Operation::copy, KeychainCode::interactionNotAllowed);
    const StoreError locked = StoreError::keychain(KeychainCode::interactionNotAllowed);

    const auto data = store.data("paired");
    ASSERT_FALSE(data.has_value());
    EXPECT_EQ(data.error(), locked);
    // The typed read must pass on the keychain's error as it is, and not turn it into corrupt,
    // which is kept for bytes that were read but could not be decoded.
    const auto paired = store.value<std::vector<PairedDeviceRecord>>("paired");
    ASSERT_FALSE(paired.has_value());
    EXPECT_EQ(paired.error(), locked);
}

TEST_F(SecureStoreTest, AnUpdateFailureOtherThanNotFoundIsRaisedWithoutAdding) {
    // There is no item yet and add would work. If set fell back to add after this error, the item
    // would exist at the end; its absence shows that only "not found" leads to an add.
    keychain->failWith(Operation::update, KeychainCode::interactionNotAllowed);
    const auto set = store.set(bytesOf("name"), "instance");
    ASSERT_FALSE(set.has_value());
    EXPECT_EQ(set.error(), StoreError::keychain(KeychainCode::interactionNotAllowed));
    EXPECT_EQ(stored("instance"), std::nullopt);
}

TEST_F(SecureStoreTest, AFailedAddAfterANotFoundUpdateLeavesNoItem) {
    // Update is left working, so it reports that nothing was found and set goes on to add. A
    // duplicate at that point is what a second writer getting in between would cause; the error
    // goes to the caller.
    keychain->failWith(Operation::add, KeychainCode::duplicateItem);
    const auto set = store.set(bytesOf("name"), "instance");
    ASSERT_FALSE(set.has_value());
    EXPECT_EQ(set.error(), StoreError::keychain(KeychainCode::duplicateItem));
    EXPECT_EQ(stored("instance"), std::nullopt);
}

TEST_F(SecureStoreTest, ARemoveFailureIsRaisedAndKeepsTheItem) {
    plant("instance", "name");
    keychain->failWith(Operation::remove, KeychainCode::internalFailure);
    const auto removed = store.remove("instance");
    ASSERT_FALSE(removed.has_value());
    EXPECT_EQ(removed.error(), StoreError::keychain(KeychainCode::internalFailure));
    // Just remove was made to fail, so stored can still read the item.
    EXPECT_EQ(stored("instance"), bytesOf("name"));
}

TEST_F(SecureStoreTest, IdentityIsStoredAsCompactJsonWithBase64BytesAndReadsBack) {
    const IdentityRecord identity = sampleIdentity();
    ASSERT_TRUE(store.set(identity, "identity").has_value());

    const std::string raw = textOf(stored("identity").value());
    // Pins the exact bytes. 30 82 00 gives "MIIA" and FF 10 gives "/xA=", with the slash not
    // escaped. A change in member order, spacing or alphabet fails here even if the store could
    // still read its own output.
    EXPECT_EQ(raw, R"({"certDer":"MIIA/xA=","keyPkcs8":"MIEB","spki":")" + identity.spki + R"("})");

    const auto read = store.value<IdentityRecord>("identity");
    ASSERT_TRUE(read.has_value() && read->has_value());
    // EXPECT_EQ would also print both records when they differ; this needs only their operator==.
    EXPECT_TRUE(**read == identity);
}

TEST_F(SecureStoreTest, Base64OfEveryRemainderLengthRoundTrips) {
    // The test vectors of RFC 4648, section 10.
    struct Case {
        std::string bytes;
        std::string base64;
    };
    const std::vector<Case> cases = {{"", ""},
                                     {"f", "Zg=="},
                                     {"fo", "Zm8="},
                                     {"foo", "Zm9v"},
                                     {"foob", "Zm9vYg=="},
                                     {"fooba", "Zm9vYmE="},
                                     {"foobar", "Zm9vYmFy"}};
    for (const Case& c : cases) {
        // The second field is one byte longer, so each case tries two neighbouring lengths: "foo"
        // needs no padding, while "foo!" ends in two padding signs.
        const IdentityRecord identity{bytesOf(c.bytes), bytesOf(c.bytes + "!"), "pin"};
        // The same key is used throughout, so each round replaces the item of the one before.
        ASSERT_TRUE(store.set(identity, "identity").has_value());
        const auto json = nlohmann::json::parse(textOf(stored("identity").value()));
        EXPECT_EQ(json.at("certDer"), c.base64) << c.bytes;

        const auto read = store.value<IdentityRecord>("identity");
        ASSERT_TRUE(read.has_value() && read->has_value()) << c.bytes;
        EXPECT_TRUE(**read == identity) << c.bytes;
    }
}

TEST_F(SecureStoreTest, PairedListIsAJsonArrayInOrderAndEmptyIsAnEmptyArray) {
    const std::vector<PairedDeviceRecord> paired = {{"11aa", "Ada's phone"},
                                                    {"22bb", "Pixel \"7\" ✓"}};
    ASSERT_TRUE(store.set(paired, "paired").has_value());
    // In a raw string the backslashes are part of the expected bytes: the quotes are escaped, the
    // check mark stays plain UTF-8. "spki" comes before "name", which is not the alphabetical
    // order of a plain nlohmann::json object, so the writer has to keep the record's own order.
    EXPECT_EQ(textOf(stored("paired").value()),
              R"([{"spki":"11aa","name":"Ada's phone"},{"spki":"22bb","name":"Pixel \"7\" ✓"}])");
    EXPECT_EQ(store.value<std::vector<PairedDeviceRecord>>("paired").value(), paired);

    // An empty list replaces the old item instead of removing it, so it reads back as an empty
    // vector and not as none.
    ASSERT_TRUE(store.set(std::vector<PairedDeviceRecord>{}, "paired").has_value());
    EXPECT_EQ(textOf(stored("paired").value()), "[]");
    EXPECT_EQ(store.value<std::vector<PairedDeviceRecord>>("paired").value(),
              std::vector<PairedDeviceRecord>{});
}

TEST_F(SecureStoreTest, ReadingIgnoresMemberOrderAndExtraMembers) {
    plant("paired", R"( [ {"name":"Pixel","extra":[1,2],"spki":"ab"} ] )");
    // The extra parentheses keep the macro from splitting its arguments at the commas inside the
    // braces.
    EXPECT_EQ(store.value<std::vector<PairedDeviceRecord>>("paired").value(),
              (std::vector<PairedDeviceRecord>{{"ab", "Pixel"}}));

    plant("identity", R"({"spki":"pin","v":2,"keyPkcs8":"Zm8=","certDer":"Zg=="})");
    const auto identity = store.value<IdentityRecord>("identity");
    ASSERT_TRUE(identity.has_value() && identity->has_value());
    EXPECT_TRUE(**identity == (IdentityRecord{bytesOf("f"), bytesOf("fo"), "pin"}));
}

TEST_F(SecureStoreTest, BytesThatAreNotTheRecordsJsonAreCorruptAndLeftAsTheyAre) {
    struct Case {
        std::string key;
        std::string bytes;
    };
    // One bad element spoils the whole list: the case with a good device followed by {} must not
    // give a list of one. As for the unused bits, "Zg==" and "Zh==" would both decode to "f" if
    // the low four bits of the second letter were ignored, and "Zm8=" and "Zm9=" both to "fo".
    // Refusing the second spelling leaves a single text for given bytes.
    const std::vector<Case> cases = {
        {"paired", ""},
        {"paired", "not json"},
        {"paired", R"({"spki":"ab","name":"Pixel"})"},
        {"paired", R"([{"spki":"ab"}])"},
        {"paired", R"([{"spki":"ab","name":7}])"},
        {"paired", R"([{"spki":"ab","name":"Pixel"},{}])"},
        {"paired", R"([{"spki":"ab","name":null}])"},
        {"paired", "[{\"spki\":\"ab\",\"name\":\"\xFF\"}]"},
        {"paired", R"([{"spki":"ab","name":"Pixel"}] trailing)"},
        {"identity", R"([])"},
        {"identity", R"({"certDer":"Zg==","spki":"pin"})"},
        {"identity", R"({"certDer":"Zg==","keyPkcs8":"Zg==","spki":1})"},
        {"identity", R"({"certDer":["Zg=="],"keyPkcs8":"Zg==","spki":"pin"})"},
        // Base64 other than the writer's: missing padding, a line break, white space, the URL
        // alphabet, padding inside, too much padding, unused bits set.
        {"identity", R"({"certDer":"Zg","keyPkcs8":"Zg==","spki":"pin"})"},
        {"identity", R"({"certDer":"Zm9v\nYmFy","keyPkcs8":"Zg==","spki":"pin"})"},
        {"identity", R"({"certDer":"Zm9v YmFy","keyPkcs8":"Zg==","spki":"pin"})"},
        {"identity", R"({"certDer":"-_8=","keyPkcs8":"Zg==","spki":"pin"})"},
        {"identity", R"({"certDer":"Zg==Zm9v","keyPkcs8":"Zg==","spki":"pin"})"},
        {"identity", R"({"certDer":"Z===","keyPkcs8":"Zg==","spki":"pin"})"},
        {"identity", R"({"certDer":"Zh==","keyPkcs8":"Zg==","spki":"pin"})"},
        {"identity", R"({"certDer":"Zm9=","keyPkcs8":"Zg==","spki":"pin"})"},
    };
    for (const Case& c : cases) {
        // All cases fail at the same lines, so the trace tells which one it was.
        SCOPED_TRACE(c.bytes);
        // The raw-bytes set stores the text without checking it, and replaces what the previous
        // case left under the key.
        ASSERT_TRUE(store.set(bytesOf(c.bytes), c.key).has_value());
        if (c.key == "paired") {
            const auto read = store.value<std::vector<PairedDeviceRecord>>(c.key);
            ASSERT_FALSE(read.has_value());
            EXPECT_EQ(read.error(), StoreError::corrupt(c.key));
        } else {
            const auto read = store.value<IdentityRecord>(c.key);
            ASSERT_FALSE(read.has_value());
            EXPECT_EQ(read.error(), StoreError::corrupt(c.key));
        }
        // A failed read must neither delete nor rewrite the item.
        EXPECT_EQ(stored(c.key), bytesOf(c.bytes));
    }
}

TEST_F(SecureStoreTest, ARecordWithTextThatIsNotUtf8IsRefusedAndNothingIsStored) {
    IdentityRecord identity = sampleIdentity();
    // 0xFF occurs nowhere in valid UTF-8. The device name below ends after 0xC3, the first byte of
    // a two-byte character.
    identity.spki = "ab\xFF";
    // Text that cannot be encoded comes out as an exception, not as a StoreError, so a caller that
    // looks just at the result will not catch it.
    EXPECT_THROW((void)store.set(identity, "identity"), std::exception);
    EXPECT_THROW((void)store.set(std::vector<PairedDeviceRecord>{{"ab", "\xC3"}}, "paired"),
                 std::exception);
    EXPECT_EQ(stored("identity"), std::nullopt);
    EXPECT_EQ(stored("paired"), std::nullopt);
}

TEST_F(SecureStoreTest, FirstLoadOrCreateGeneratesAndStoresLaterOnesOnlyRead) {
    CountingGenerator generator;
    const auto first = store.loadOrCreateIdentity(generator.function());
    ASSERT_TRUE(first.has_value());
    EXPECT_TRUE(*first == generator.identity);
    EXPECT_EQ(generator.calls, 1);

    // Reads the keychain directly, to show that the identity was saved and not merely returned.
    const auto json = nlohmann::json::parse(textOf(stored("identity").value()));
    EXPECT_EQ(json.at("spki"), generator.identity.spki);

    // A copy of the store, and a store made anew for the same service, see the same item.
    const SecureStore copy = store;
    const SecureStore again(std::string(kService), keychain);
    // as_const makes all three pointers the same type, which the braced list needs to deduce its
    // element type.
    for (const SecureStore* reader : {&std::as_const(store), &copy, &again}) {
        const auto later = reader->loadOrCreateIdentity(generator.function());
        ASSERT_TRUE(later.has_value());
        EXPECT_TRUE(*later == *first);
    }
    // Still one call after three more loads, so none of them generated anew.
    EXPECT_EQ(generator.calls, 1);
}

TEST_F(SecureStoreTest, AnUnreadableIdentityIsNeverReplaced) {
    // JSON cut off in the middle, as a damaged item might be.
    plant("identity", R"({"certDer":"Zg==","keyPkcs8":)");
    CountingGenerator generator;
    // The second try shows that the first failure left nothing behind that would let a later start
    // succeed with a new identity.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const auto identity = store.loadOrCreateIdentity(generator.function());
        ASSERT_FALSE(identity.has_value());
        EXPECT_EQ(identity.error(), StoreError::corrupt("identity"));
        EXPECT_EQ(identity.error().message(), "Stored item identity is unreadable");
    }
    EXPECT_EQ(generator.calls, 0);
    EXPECT_EQ(stored("identity"), bytesOf(R"({"certDer":"Zg==","keyPkcs8":)"));
}

TEST_F(SecureStoreTest, ALockedKeychainGivesItsErrorAndNoNewIdentity) {
    // No identity exists, but with copy failing the store cannot know that. Generating here could
    // replace one that is merely locked away.
    keychain->failWith(Operation::copy, KeychainCode::interactionNotAllowed);
    CountingGenerator generator;
    const auto identity = store.loadOrCreateIdentity(generator.function());
    ASSERT_FALSE(identity.has_value());
    EXPECT_EQ(identity.error(), StoreError::keychain(KeychainCode::interactionNotAllowed));
    EXPECT_EQ(generator.calls, 0);

    // Success ends the failure; without this, stored would hit the locked keychain itself.
    keychain->failWith(Operation::copy, KeychainCode::success);
    EXPECT_EQ(stored("identity"), std::nullopt);
}

TEST_F(SecureStoreTest, AGenerationErrorReachesTheCallerAndNothingIsStored) {
    // The return type must be written out: a lambda that just throws would be deduced as returning
    // void and would not fit IdentityGenerator.
    const veskcore::IdentityGenerator failing = []() -> IdentityRecord {
        throw FakeCoreError("certificate generation failed: no entropy");
    };
    EXPECT_THROW((void)store.loadOrCreateIdentity(failing), FakeCoreError);
    EXPECT_EQ(stored("identity"), std::nullopt);
}

TEST_F(SecureStoreTest, ANewIdentityThatCannotBeStoredIsNotReturned) {
    // Reading still works and finds nothing, so an identity is generated and the failure comes at
    // the moment of saving it. Returning it anyway would give the caller an identity that the next
    // start could not find.
    keychain->failWith(Operation::add, KeychainCode::interactionNotAllowed);
    CountingGenerator generator;
    const auto identity = store.loadOrCreateIdentity(generator.function());
    ASSERT_FALSE(identity.has_value());
    EXPECT_EQ(identity.error(), StoreError::keychain(KeychainCode::interactionNotAllowed));
    EXPECT_EQ(stored("identity"), std::nullopt);

    // With the keychain working again the next start makes and keeps one.
    keychain->failWith(Operation::add, KeychainCode::success);
    ASSERT_TRUE(store.loadOrCreateIdentity(generator.function()).has_value());
    // Two, because the identity that could not be saved was dropped and not kept in memory for the
    // next try.
    EXPECT_EQ(generator.calls, 2);
    EXPECT_TRUE(stored("identity").has_value());
}

TEST_F(SecureStoreTest, AnIdentityWithTextThatIsNotUtf8IsNeitherStoredNorReturned) {
    CountingGenerator generator;
    // 0xFE, too, is never part of UTF-8. The change is seen because the generator reads this
    // member when it is called.
    generator.identity.spki = "\xFE";
    EXPECT_THROW((void)store.loadOrCreateIdentity(generator.function()), std::exception);
    // The exception has to come before anything is written, or a later start would find a
    // half-made item.
    EXPECT_EQ(stored("identity"), std::nullopt);
}
