// GET /api/v1/cars and /api/v1/car: the cars in their order, one car or null,
// and failures that answer like an empty table but leave a warning.
#include <string>

#include "tests/api/fixture.h"

namespace {

// Checks both car endpoints by comparing whole answers: status, content type and exact JSON text.
// Each test calls seed() itself, which lets the first one ask for the list while the table is
// still empty. The kCar constants spell out the five seeded rows, nulls included, so they must
// change together with the INSERT.
class CarsTest : public api_test::ApiTest {
protected:
    void seed() {
        sql("INSERT INTO cars (id, name, brand, scale, image, brand_logo, name_short, number) VALUES "
            "(1, 'Bravo', 'B', 32, NULL, NULL, 'BRV', 7),"
            "(2, 'Nobody', NULL, 32, 'n.png', NULL, 'NOB', NULL),"
            "(3, 'Alpha two', 'A', 32, NULL, 'a.svg', 'AL2', 3),"
            "(4, 'Alpha blank', 'A', 32, NULL, NULL, NULL, NULL),"
            "(5, 'Alpha one', 'A', 32, NULL, NULL, 'AL1', 1)");
    }
};

const std::string kJson = "application/json";
const std::string kText = "text/plain; charset=utf-8";
const std::string kCar1 =
    R"({"id":1,"name":"Bravo","brand":"B","scale":32,"image":null,"brand_logo":null,"name_short":"BRV","number":7})";
const std::string kCar2 =
    R"({"id":2,"name":"Nobody","brand":null,"scale":32,"image":"n.png","brand_logo":null,"name_short":"NOB","number":null})";
const std::string kCar3 =
    R"({"id":3,"name":"Alpha two","brand":"A","scale":32,"image":null,"brand_logo":"a.svg","name_short":"AL2","number":3})";
const std::string kCar4 =
    R"({"id":4,"name":"Alpha blank","brand":"A","scale":32,"image":null,"brand_logo":null,"name_short":null,"number":null})";
const std::string kCar5 =
    R"({"id":5,"name":"Alpha one","brand":"A","scale":32,"image":null,"brand_logo":null,"name_short":"AL1","number":1})";

// By brand, then short name; a missing brand or short name sorts last.
TEST_F(CarsTest, ListIsByBrandThenShortNameWithMissingValuesLast) {
    expect_answer({"/api/v1/cars", 200, kJson, "[]"});
    seed();
    // The ids come back as 5, 3, 4, 1, 2, which is not the insertion order. Brand A gives AL1, AL2
    // and then the car without a short name; brand B follows, and car 2 comes last for its missing
    // brand, although it has a short name.
    expect_answer({"/api/v1/cars?ignored=1", 200, kJson,
                   "[" + kCar5 + "," + kCar3 + "," + kCar4 + "," + kCar1 + "," + kCar2 + "]"});
}

TEST_F(CarsTest, OneCarOrNull) {
    seed();
    // -1 parses as an id and finds no row, so it answers null; 40000 is beyond a signed 16-bit
    // number and is refused as a bad query.
    expect_answers({
        {"/api/v1/car?id=2", 200, kJson, kCar2},
        {"/api/v1/car?id=4", 200, kJson, kCar4},
        {"/api/v1/car?id=99", 200, kJson, "null"},
        {"/api/v1/car?id=-1", 200, kJson, "null"},
        {"/api/v1/car", 400, kText, "Failed to deserialize query string: missing field `id`"},
        {"/api/v1/car?id=", 400, kText, "Failed to deserialize query string: id: cannot parse integer from empty string"},
        {"/api/v1/car?id=40000", 400, kText,
         "Failed to deserialize query string: id: number too large to fit in target type"},
        {"/api/v1/car?id=1&id=2", 400, kText, "Failed to deserialize query string: duplicate field `id`"},
    });
}

// A failed read answers like an empty table or a missing car, but never silently.
TEST_F(CarsTest, DatabaseFailureAnswersEmptyWithOneWarning) {
    // With car 1 stored beforehand, the empty list and the null can only come from the failed
    // read.
    seed();
    break_database();
    expect_answers({
        {"/api/v1/cars", 200, kJson, "[]", "[WARNING] Unable to retrieve cars from database: "},
        {"/api/v1/car?id=1", 200, kJson, "null", "[WARNING] Unable to retrieve car 1 from database: "},
    });
}

}  // namespace
