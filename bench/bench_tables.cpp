/*
 * Prepares the generated rows the benchmarks read, rebuilding a table only when its row count
 * differs from the wanted one. ensureTables works over one connection whose current database it
 * switches with USE, and rowCount and fillLarge act on whichever database is current. The large
 * table has to come first, because the small one is copied out of it.
 */
#include "bench_tables.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace bench {

long largeRows() {
    const char* v = std::getenv("BENCH_ROWS");
    if (!v || !*v) v = std::getenv("EC_BENCH_ROWS");
    // An empty variable counts as unset, and text that does not start with a number makes
    // std::stol throw.
    return v && *v ? std::stol(v) : 1000000;
}

int rounds() {
    const char* v = std::getenv("EC_BENCH_ROUNDS");
    // atoi turns text such as "abc" into 0, which the lower bound lifts to 1, so at least one
    // round runs.
    return v && *v ? std::max(1, std::atoi(v)) : 9;
}

namespace {

// About 27 bytes of cell data a row: an id of up to 7 digits, a first and a family name, three small numbers.
// Coprime strides spread the picks, so neighbouring rows differ as real ones do.
std::string rowExpressions(const std::string& n) {
    // ELT counts from 1 and gives NULL past its list, so each modulus equals the length of its
    // list. Row 5 gives 35 % 24 + 1 = 12, 'Liam', and 55 % 20 + 1 = 16, 'Fischer', then age 59,
    // salary 56000 and department 2.
    return "ELT(1 + (" + n + " * 7) % 24, 'Alexander', 'Beatrice', 'Clara', 'David', 'Elena', 'Frederik',"
           " 'Grace', 'Hugo', 'Isabel', 'Jonas', 'Katharina', 'Liam', 'Margarete', 'Nils', 'Olga', 'Pavel',"
           " 'Rosalind', 'Samuel', 'Tara', 'Ulrich', 'Valentina', 'Walter', 'Yusuf', 'Zoe'),"
           " ELT(1 + (" + n + " * 11) % 20, 'Smith', 'Meyerhoff', 'Rossi', 'Novakovic', 'Garcia', 'Kowalski',"
           " 'Jensen', 'Dubois', 'Schmidt', 'Silvestri', 'Nielsen', 'Horvat', 'Papadopoulos', 'Ivanova', 'Moreau',"
           " 'Fischer', 'Costanzo', 'Bergmann', 'Larsen', 'Weber'),"
           " 20 + (" + n + " * 17) % 46, 24000 + ((" + n + " * 37) % 121) * 500, 1 + (" + n + " * 5) % 8";
}

constexpr const char* kColumns =
    "(id INT AUTO_INCREMENT PRIMARY KEY, Name VARCHAR(50), Family VARCHAR(50), Age INT, Salary INT,"
    " Department_key INT)";

long rowCount(RawConnection& c, const std::string& table) {
    // Counting a missing table would be an error, so the catalogue is asked first; -1 keeps a
    // missing table apart from an empty one.
    if (c.scalar("SELECT COUNT(*) FROM information_schema.tables WHERE table_schema = DATABASE()"
                 " AND table_name = '" + table + "'") == "0")
        return -1;
    return std::stol(c.scalar("SELECT COUNT(*) FROM `" + table + "`"));
}

void fillLarge(RawConnection& c) {
    const std::string insert = "INSERT INTO employee (Name, Family, Age, Salary, Department_key) ";
    // MariaDB's sequence engine makes the rows in one pass; the recursive form is the slower fallback.
    bool haveSequence = true;
    try {
        c.scalar("SELECT COUNT(*) FROM seq_1_to_1");
    } catch (const std::exception&) {
        haveSequence = false;
    }
    const std::string count = std::to_string(largeRows());
    if (haveSequence) {
        c.exec(insert + "SELECT " + rowExpressions("seq") + " FROM seq_1_to_" + count);
    } else {
        // The recursion takes about one step a row, so a limit below the row count would cut the
        // table short.
        c.exec("SET SESSION max_recursive_iterations = " + std::to_string(largeRows() + 10));
        c.exec(insert + "WITH RECURSIVE s(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM s WHERE n < " + count +
               ") SELECT " + rowExpressions("n") + " FROM s");
    }
}

}  // namespace

void ensureTables(const ServerFacts& server) {
    RawConnection admin(server, "", false);
    admin.exec("CREATE DATABASE IF NOT EXISTS `" + server.database + "` CHARACTER SET utf8mb4");
    admin.exec("USE `" + server.database + "`");

    if (rowCount(admin, kTable) != largeRows()) {
        const auto t0 = std::chrono::steady_clock::now();
        std::fprintf(stderr, "creating %s with %ld rows...\n", kTable, largeRows());
        admin.exec(std::string("DROP TABLE IF EXISTS ") + kTable);
        admin.exec(std::string("CREATE TABLE ") + kTable + " " + kColumns);
        fillLarge(admin);
        std::fprintf(stderr, "  done in %.1f s\n",
                     std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    const std::string small = server.database + kSmallDatabaseSuffix;
    admin.exec("CREATE DATABASE IF NOT EXISTS `" + small + "` CHARACTER SET utf8mb4");
    admin.exec("USE `" + small + "`");
    if (rowCount(admin, kTable) != kSmallRows) {
        admin.exec(std::string("DROP TABLE IF EXISTS ") + kTable);
        admin.exec(std::string("CREATE TABLE ") + kTable + " " + kColumns);
        // Ordering by id picks the lowest ids of the large table, and SELECT * fits because both
        // tables are created from kColumns.
        admin.exec(std::string("INSERT INTO ") + kTable + " SELECT * FROM `" + server.database + "`." + kTable +
                   " ORDER BY id LIMIT " + std::to_string(kSmallRows));
    }
}

}  // namespace bench
