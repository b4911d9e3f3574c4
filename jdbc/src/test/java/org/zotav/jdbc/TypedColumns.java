// TypedColumns.java — a table of one column per case, each with its type on either backend,
// for the tests that read or write every type in one row.
package org.zotav.jdbc;

import java.util.List;

final class TypedColumns {
  private TypedColumns() {}

  /** A column of such a table: its name and its type on SQLite and on PostgreSQL. */
  interface Typed {
    String name();

    String sqliteType();

    String pgType();
  }

  /** The CREATE TABLE of `table` for `source`: an INTEGER id, then every one of `columns`. */
  static String create(String source, String table, List<? extends Typed> columns) {
    StringBuilder create = new StringBuilder("CREATE TABLE " + table + " (id INTEGER");
    for (Typed k : columns)
      create.append(", ").append(k.name()).append(' ').append(GatewayFixture.isPg(source) ? k.pgType() : k.sqliteType());
    return create.append(")").toString();
  }
}
