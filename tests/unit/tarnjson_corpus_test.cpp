// Cases from the JSONTestSuite parsing corpus. The tokenizer reads the subset devices send
// (integers only; a top-level scalar has no end marker in a stream), so its y_ cases here
// are the ones inside that subset; its n_ cases are the ones the subset rejects too.
#include "core/tarnjson.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Reads tokens until the parser returns something else and gives that result back. The tokens
// themselves are dropped, so these tests judge only how a document ends.
int finalResult(const std::string &doc) {
    tarnJsonParser p;
    // The length is passed explicitly, so a zero byte inside a document reaches the parser like
    // any other byte.
    tarnJsonInit(&p, doc.data(), (int)doc.size(), TARN_JSON_START);
    int r;
    for (int calls = 0; (r = tarnJsonNext(&p)) == TARN_JSON_TOKEN; calls++) {
        // Ends the loop if the parser keeps producing tokens without getting anywhere. The tests
        // expect no -1, so the case fails instead of hanging.
        if (calls > 100000) return -1;
    }
    return r;
}

// doc is a std::string so that it can hold a zero byte; the "[\0]" case gives its length of 3 for
// that reason, as a plain literal would end at the zero.
struct CorpusCase {
    const char *name;
    std::string doc;
};

} // namespace

// A string at the top level can finish a document because its closing quote marks the end. A
// repeated key passes as well: the tokenizer does not compare names.
TEST(TarnJsonCorpus, AcceptsValidDocumentsOfTheSubset) {
    // The literal with \x7f is split in two because a hex escape takes in every hex digit that
    // follows, and the "a" after it would become part of the number.
    const CorpusCase cases[] = {
        {"y_array_arraysWithSpaces", "[[]   ]"},
        {"y_array_empty-string", "[\"\"]"},
        {"y_array_heterogeneous", "[null, 1, \"1\", {}]"},
        {"y_array_with_1_and_newline", "[1\n]"},
        {"y_array_with_leading_space", " [1]"},
        {"y_array_with_several_null", "[1,null,null,null,2]"},
        {"y_array_with_trailing_space", "[2] "},
        {"y_number_after_space", "[ 4]"},
        {"y_number_minus_zero", "[-0]"},
        {"y_number_negative_int", "[-123]"},
        {"y_object", "{\"asd\":\"sdf\", \"dfg\":\"fgh\"}"},
        {"y_object_duplicated_key", "{\"a\":\"b\",\"a\":\"c\"}"},
        {"y_object_empty", "{}"},
        {"y_object_empty_key", "{\"\":0}"},
        {"y_object_escaped_null_in_key", "{\"foo\\u0000bar\": 42}"},
        {"y_object_long_strings",
         "{\"x\":[{\"id\": \"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\"}], \"id\": "
         "\"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\"}"},
        {"y_object_simple", "{\"a\":[]}"},
        {"y_object_with_newlines", "{\n\"a\": \"b\"\n}"},
        {"y_string_allowed_escapes", "[\"\\\"\\\\\\/\\b\\f\\n\\r\\t\"]"},
        {"y_string_backslash_doublequotes", "[\"\\\"\"]"},
        {"y_string_comments", "[\"a/*b*/c/*d//e\"]"},
        {"y_string_accepted_surrogate_pair", "[\"\\uD801\\udc37\"]"},
        {"y_string_nonCharacterInUTF-8_U+10FFFF", "[\"\xf4\x8f\xbf\xbf\"]"},
        {"y_string_u+2028_line_sep", "[\"\xe2\x80\xa8\"]"},
        {"y_string_with_del_character", "[\"a\x7f"
                                        "a\"]"},
        {"y_structure_lonely_string", "\"asd\""},
        {"y_structure_string_empty", "\"\""},
        {"y_structure_trailing_newline", "[\"a\"]\n"},
        {"y_structure_true_in_array", "[true]"},
        {"y_structure_whitespace_array", " [] "},
    };
    // A fresh parser is set up for every document, so one case cannot affect the next.
    for (const CorpusCase &c : cases) {
        EXPECT_EQ(finalResult(c.doc), TARN_JSON_DONE) << c.name;
    }
}

// Tokens may come out before the error. "[1 true]" delivers the bracket and the 1 first, so a
// caller must not act on a document as a whole until its end has been reported.
TEST(TarnJsonCorpus, RejectsInvalidDocuments) {
    // Several rows are complete documents with something after them, such as "[][]" or "{}}"; only
    // whitespace may follow the end. A single trailing comma is not listed because the tokenizer
    // accepts it, while a run of them is an error. The 100000 brackets are refused at the nesting
    // limit, long before the input runs out.
    const CorpusCase cases[] = {
        {"n_array_1_true_without_comma", "[1 true]"},
        {"n_array_colon_instead_of_comma", "[\"\": 1]"},
        {"n_array_comma_after_close", "[\"\"],"},
        {"n_array_comma_and_number", "[,1]"},
        {"n_array_double_comma", "[1,,2]"},
        {"n_array_extra_close", "[\"x\"]]"},
        {"n_array_inner_array_no_comma", "[3[4]]"},
        {"n_array_invalid_utf8", "[\xff]"},
        {"n_array_just_comma", "[,]"},
        {"n_array_just_minus", "[-]"},
        {"n_array_star_inside", "[*]"},
        {"n_array_spaces_vertical_tab_formfeed", "[\"\x0b"
                                                 "a\"\\f]"},
        {"n_number_+1", "[+1]"},
        {"n_number_-2.", "[-2.]"},
        {"n_number_expression", "[1+2]"},
        {"n_number_hex_1_digit", "[0x1]"},
        {"n_number_minus_space_1", "[- 1]"},
        {"n_number_neg_with_garbage_at_end", "[-1x]"},
        {"n_number_real_without_fractional_part", "[1.]"},
        {"n_number_starting_with_dot", "[.123]"},
        {"n_object_bracket_key", "{[: \"x\"}\n"},
        {"n_object_comma_instead_of_colon", "{\"x\", null}"},
        {"n_object_double_colon", "{\"x\"::\"b\"}"},
        {"n_object_garbage_at_end", "{\"a\":\"a\" 123}"},
        {"n_object_missing_key", "{:\"b\"}"},
        {"n_object_missing_semicolon", "{\"a\" \"b\"}"},
        {"n_object_non_string_key", "{1:1}"},
        {"n_object_repeated_null_null", "{null:null,null:null}"},
        {"n_object_several_trailing_commas", "{\"id\":0,,,,,}"},
        {"n_object_single_quote", "{'a':0}"},
        {"n_object_trailing_comment", "{\"a\":\"b\"}/**/"},
        {"n_object_unquoted_key", "{a: \"b\"}"},
        {"n_object_with_single_string", "{ \"foo\" : \"bar\", \"a\" }"},
        {"n_string_single_quote", "['single quote']"},
        {"n_string_with_trailing_garbage", "\"\"x"},
        {"n_structure_array_with_extra_array_close", "[1]]"},
        {"n_structure_close_unopened_array", "1]"},
        {"n_structure_double_array", "[][]"},
        {"n_structure_end_array", "]"},
        {"n_structure_null-byte-outside-string", std::string("[\0]", 3)},
        {"n_structure_object_followed_by_closing_object", "{}}"},
        {"n_structure_object_with_comment", "{\"a\":/*comment*/\"b\"}"},
        {"n_structure_object_with_trailing_garbage", "{\"a\": true} \"x\""},
        {"n_structure_open_object_close_array", "{]"},
        {"n_structure_uescaped_LF_before_string", "[\\u000A\"\"]"},
        {"n_structure_UTF8_BOM_no_data", "\xef\xbb\xbf"},
        {"n_structure_whitespace_formfeed", "[\x0c]"},
        {"n_structure_100000_opening_arrays", std::string(100000, '[')},
    };
    for (const CorpusCase &c : cases) {
        // The message shows the name and not the document, which may be 100000 characters long or
        // contain bytes that do not print.
        EXPECT_EQ(finalResult(c.doc), TARN_JSON_SYNTAX_ERROR) << c.name;
    }
}

// In the incomplete escape case the backslash takes the quote into the string, so the bracket is
// text too and the string is still open. "nul" could still grow into a longer word, so it is not
// judged until a delimiter arrives. Empty input also waits and is not an error.
TEST(TarnJsonCorpus, UnfinishedDocumentsWaitForMoreData) {
    // In a stream these may still be completed; they are never reported as complete.
    const CorpusCase cases[] = {
        {"n_array_unclosed_trailing_comma", "[1,"},
        {"n_object_missing_value", "{\"a\":"},
        {"n_string_incomplete_escape", "[\"\\\"]"},
        {"n_structure_open_array_open_object", "[{"},
        {"n_structure_unclosed_array_partial_null", "[ false, nul"},
        {"n_structure_no_data", ""},
    };
    // A caller that knows no more data will come has to treat this result as a failure itself,
    // since the parser cannot tell a slow stream from a cut one.
    for (const CorpusCase &c : cases) {
        EXPECT_EQ(finalResult(c.doc), TARN_JSON_NEED_DATA) << c.name;
    }
}
