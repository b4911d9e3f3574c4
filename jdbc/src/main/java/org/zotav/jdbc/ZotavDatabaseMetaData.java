// ZotavDatabaseMetaData.java — what the data source behind the gateway is and can do.
//
// The catalog methods run the gateway's catalog calls on a statement of their own and return
// its result with the JDBC column names (and columns the data source does not give added as
// NULL); the statement goes when the result is closed. The information methods read the
// driver's information values (SQLGetInfo) through the gateway; product name and version are
// those of the real database.
package org.zotav.jdbc;

import java.sql.Connection;
import java.sql.DatabaseMetaData;
import java.sql.ResultSet;
import java.sql.RowIdLifetime;
import java.sql.SQLException;
import java.sql.Types;
import java.util.ArrayList;
import java.util.HashMap;
import java.util.List;
import java.util.Map;
import java.util.regex.Pattern;
import org.zotav.jdbc.wire.Reply;

final class ZotavDatabaseMetaData implements DatabaseMetaData, SelfWrapper {
  // Information types (SQLGetInfo).
  static final short ACCESSIBLE_TABLES = 19;
  static final short ACCESSIBLE_PROCEDURES = 20;
  static final short PROCEDURES = 21;
  static final short CONCAT_NULL_BEHAVIOR = 22;
  static final short CURSOR_COMMIT_BEHAVIOR = 23;
  static final short CURSOR_ROLLBACK_BEHAVIOR = 24;
  static final short DATA_SOURCE_READ_ONLY = 25;
  static final short DEFAULT_TXN_ISOLATION = 26;
  static final short EXPRESSIONS_IN_ORDERBY = 27;
  static final short IDENTIFIER_CASE = 28;
  static final short IDENTIFIER_QUOTE_CHAR = 29;
  static final short MAX_COLUMN_NAME_LEN = 30;
  static final short MAX_CURSOR_NAME_LEN = 31;
  static final short MAX_SCHEMA_NAME_LEN = 32;
  static final short MAX_PROCEDURE_NAME_LEN = 33;
  static final short MAX_CATALOG_NAME_LEN = 34;
  static final short MAX_TABLE_NAME_LEN = 35;
  static final short MULT_RESULT_SETS = 36;
  static final short MULTIPLE_ACTIVE_TXN = 37;
  static final short OUTER_JOINS = 38;
  static final short SCHEMA_TERM = 39;
  static final short PROCEDURE_TERM = 40;
  static final short CATALOG_NAME_SEPARATOR = 41;
  static final short CATALOG_TERM = 42;
  static final short SCROLL_OPTIONS = 44;
  static final short TXN_CAPABLE = 46;
  static final short USER_NAME = 47;
  static final short CONVERT_FUNCTIONS = 48;
  static final short NUMERIC_FUNCTIONS = 49;
  static final short STRING_FUNCTIONS = 50;
  static final short SYSTEM_FUNCTIONS = 51;
  static final short TIMEDATE_FUNCTIONS = 52;
  static final short SEARCH_PATTERN_ESCAPE = 14;
  static final short ODBC_SQL_CONFORMANCE = 15;
  static final short DBMS_NAME = 17;
  static final short DBMS_VER = 18;
  static final short TXN_ISOLATION_OPTION = 72;
  static final short INTEGRITY = 73;
  static final short CORRELATION_NAME = 74;
  static final short NON_NULLABLE_COLUMNS = 75;
  static final short POSITIONED_STATEMENTS = 80;
  static final short FILE_USAGE = 84;
  static final short NULL_COLLATION = 85;
  static final short ALTER_TABLE = 86;
  static final short COLUMN_ALIAS = 87;
  static final short GROUP_BY = 88;
  static final short KEYWORDS = 89;
  static final short ORDER_BY_COLUMNS_IN_SELECT = 90;
  static final short SCHEMA_USAGE = 91;
  static final short CATALOG_USAGE = 92;
  static final short QUOTED_IDENTIFIER_CASE = 93;
  static final short SPECIAL_CHARACTERS = 94;
  static final short SUBQUERIES = 95;
  static final short UNION = 96;
  static final short MAX_COLUMNS_IN_GROUP_BY = 97;
  static final short MAX_COLUMNS_IN_INDEX = 98;
  static final short MAX_COLUMNS_IN_ORDER_BY = 99;
  static final short MAX_COLUMNS_IN_SELECT = 100;
  static final short MAX_COLUMNS_IN_TABLE = 101;
  static final short MAX_INDEX_SIZE = 102;
  static final short MAX_ROW_SIZE_INCLUDES_LONG = 103;
  static final short MAX_ROW_SIZE = 104;
  static final short MAX_STATEMENT_LEN = 105;
  static final short MAX_TABLES_IN_SELECT = 106;
  static final short MAX_USER_NAME_LEN = 107;
  static final short MAX_CHAR_LITERAL_LEN = 108;
  static final short MAX_BINARY_LITERAL_LEN = 112;
  static final short LIKE_ESCAPE_CLAUSE = 113;
  static final short CATALOG_LOCATION = 114;
  static final short OJ_CAPABILITIES = 115;
  static final short SQL_CONFORMANCE = 118;
  static final short KEYSET_CURSOR_ATTRIBUTES2 = 151;
  static final short STATIC_CURSOR_ATTRIBUTES2 = 168;
  // Bits of those answers: the static and keyset-driven cursors, and the concurrencies that
  // change rows (lock, row versions, values).
  static final int SO_KEYSET_DRIVEN = 0x2;
  static final int SO_STATIC = 0x10;
  static final int CA2_CHANGING_CONCURRENCY = 0x2 | 0x4 | 0x8;
  static final int CA2_SENSITIVITY_ADDITIONS = 0x10;
  static final int CA2_SENSITIVITY_DELETIONS = 0x20;
  static final int CA2_SENSITIVITY_UPDATES = 0x40;

  private final ZotavConnection connection;
  private final Session session;
  private final Map<Short, Object> cache = new HashMap<>();

  ZotavDatabaseMetaData(ZotavConnection connection) {
    this.connection = connection;
    this.session = connection.session;
  }

  // ---------------------------------------------------------------------------------------
  // Information values

  private String infoString(short type) throws SQLException {
    Object v = cache.get(type);
    if (v instanceof String) return (String) v;
    connection.checkOpen();
    Reply r = session.checked(null, "Jsql_get_info_string", session.hTav, type, 4096);
    String s = session.decode(r.block(2));
    cache.put(type, s);
    return s;
  }

  private int infoInt(short type) throws SQLException {
    Object v = cache.get(type);
    if (v instanceof Integer) return (Integer) v;
    connection.checkOpen();
    Reply r = session.checked(null, "Jsql_get_info_integer", session.hTav, type, null);
    int n = r.int32(2);
    cache.put(type, n);
    return n;
  }

  private boolean yes(short type) throws SQLException {
    return infoString(type).equalsIgnoreCase("Y");
  }

  private boolean bits(short type, int mask) throws SQLException {
    return (infoInt(type) & mask) != 0;
  }

  private String functions(short type) throws SQLException {
    connection.checkOpen();
    Reply r = session.checked(null, "Jsql_get_info_bitmask2string", session.hTav, type, 4096);
    return session.decode(r.block(2));
  }

  // ---------------------------------------------------------------------------------------
  // Catalog results

  static final String[] TABLES = {"TABLE_CAT", "TABLE_SCHEM", "TABLE_NAME", "TABLE_TYPE", "REMARKS", "TYPE_CAT",
    "TYPE_SCHEM", "TYPE_NAME", "SELF_REFERENCING_COL_NAME", "REF_GENERATION"};
  static final String[] COLUMNS = {"TABLE_CAT", "TABLE_SCHEM", "TABLE_NAME", "COLUMN_NAME", "DATA_TYPE", "TYPE_NAME",
    "COLUMN_SIZE", "BUFFER_LENGTH", "DECIMAL_DIGITS", "NUM_PREC_RADIX", "NULLABLE", "REMARKS", "COLUMN_DEF",
    "SQL_DATA_TYPE", "SQL_DATETIME_SUB", "CHAR_OCTET_LENGTH", "ORDINAL_POSITION", "IS_NULLABLE", "SCOPE_CATALOG",
    "SCOPE_SCHEMA", "SCOPE_TABLE", "SOURCE_DATA_TYPE", "IS_AUTOINCREMENT", "IS_GENERATEDCOLUMN"};
  static final String[] PRIMARY_KEYS = {"TABLE_CAT", "TABLE_SCHEM", "TABLE_NAME", "COLUMN_NAME", "KEY_SEQ", "PK_NAME"};
  static final String[] KEYS = {"PKTABLE_CAT", "PKTABLE_SCHEM", "PKTABLE_NAME", "PKCOLUMN_NAME", "FKTABLE_CAT",
    "FKTABLE_SCHEM", "FKTABLE_NAME", "FKCOLUMN_NAME", "KEY_SEQ", "UPDATE_RULE", "DELETE_RULE", "FK_NAME", "PK_NAME",
    "DEFERRABILITY"};
  static final String[] INDEX_INFO = {"TABLE_CAT", "TABLE_SCHEM", "TABLE_NAME", "NON_UNIQUE", "INDEX_QUALIFIER",
    "INDEX_NAME", "TYPE", "ORDINAL_POSITION", "COLUMN_NAME", "ASC_OR_DESC", "CARDINALITY", "PAGES",
    "FILTER_CONDITION"};
  static final String[] PROCEDURES_COLUMNS = {"PROCEDURE_CAT", "PROCEDURE_SCHEM", "PROCEDURE_NAME",
    "NUM_INPUT_PARAMS", "NUM_OUTPUT_PARAMS", "NUM_RESULT_SETS", "REMARKS", "PROCEDURE_TYPE", "SPECIFIC_NAME"};
  static final String[] PROCEDURE_COLUMNS = {"PROCEDURE_CAT", "PROCEDURE_SCHEM", "PROCEDURE_NAME", "COLUMN_NAME",
    "COLUMN_TYPE", "DATA_TYPE", "TYPE_NAME", "PRECISION", "LENGTH", "SCALE", "RADIX", "NULLABLE", "REMARKS",
    "COLUMN_DEF", "SQL_DATA_TYPE", "SQL_DATETIME_SUB", "CHAR_OCTET_LENGTH", "ORDINAL_POSITION", "IS_NULLABLE",
    "SPECIFIC_NAME"};
  static final String[] TYPE_INFO = {"TYPE_NAME", "DATA_TYPE", "PRECISION", "LITERAL_PREFIX", "LITERAL_SUFFIX",
    "CREATE_PARAMS", "NULLABLE", "CASE_SENSITIVE", "SEARCHABLE", "UNSIGNED_ATTRIBUTE", "FIXED_PREC_SCALE",
    "AUTO_INCREMENT", "LOCAL_TYPE_NAME", "MINIMUM_SCALE", "MAXIMUM_SCALE", "SQL_DATA_TYPE", "SQL_DATETIME_SUB",
    "NUM_PREC_RADIX"};
  static final String[] SPECIAL_COLUMNS = {"SCOPE", "COLUMN_NAME", "DATA_TYPE", "TYPE_NAME", "COLUMN_SIZE",
    "BUFFER_LENGTH", "DECIMAL_DIGITS", "PSEUDO_COLUMN"};
  static final String[] COLUMN_PRIVILEGES = {"TABLE_CAT", "TABLE_SCHEM", "TABLE_NAME", "COLUMN_NAME", "GRANTOR",
    "GRANTEE", "PRIVILEGE", "IS_GRANTABLE"};
  static final String[] TABLE_PRIVILEGES = {"TABLE_CAT", "TABLE_SCHEM", "TABLE_NAME", "GRANTOR", "GRANTEE",
    "PRIVILEGE", "IS_GRANTABLE"};

  /**
   * The shape of one catalog result: how many columns the ODBC call defines, the JDBC names, the
   * columns holding type codes, and the values of columns JDBC has beyond ODBC's. Columns that a
   * data source adds of its own come after the JDBC ones, under their own names.
   */
  private static final class Shape {
    final int odbcColumns;
    final String[] names;
    final int[] typeCodeColumns;
    final Map<Integer, String> defaults = new HashMap<>();

    Shape(int odbcColumns, String[] names, int... typeCodeColumns) {
      this.odbcColumns = odbcColumns;
      this.names = names;
      this.typeCodeColumns = typeCodeColumns;
    }

    Shape with(int column, String value) {
      defaults.put(column, value);
      return this;
    }
  }

  /** Runs catalog call `function` on a statement of its own and shapes its result. */
  private ResultSet catalog(Shape shape, String function, Object... args) throws SQLException {
    session.lock().lock();
    try {
      connection.checkOpen();
      ZotavStatement s = (ZotavStatement) connection.createStatement();
      try {
        s.ensureHandle();
        Object[] full = new Object[args.length + 1];
        full[0] = s.hStmt;
        System.arraycopy(args, 0, full, 1, args.length);
        Reply r = session.call(function, full);
        if (r.rc != 0 && r.rc != 1) throw session.failure(function, r.rc);
        if (r.rc == 1) s.warnings.add(session.readWarnings());
        Reply count = session.call("jdbc_getColumnCount", s.hStmt, null);
        int n = count.int16(1);
        ZotavResultSet inner = s.openResult(Math.max(n, 0), null);
        return shape(s, inner, shape);
      } catch (SQLException | RuntimeException e) {
        s.close();
        throw e;
      }
    } finally {
      session.lock().unlock();
    }
  }

  private ZotavResultSet shape(ZotavStatement s, ZotavResultSet inner, Shape shape) {
    List<Blocks.Column> innerColumns = inner.columns;
    int standard = Math.min(Math.min(shape.odbcColumns, shape.names.length), innerColumns.size());
    int extra = Math.max(0, innerColumns.size() - Math.min(shape.odbcColumns, innerColumns.size()));
    int total = Math.max(shape.names.length, standard) + extra;
    int[] from = new int[total];
    String[] fixed = new String[total];
    List<Blocks.Column> columns = new ArrayList<>(total);
    for (int c = 0; c < total; c++) {
      Blocks.Column k;
      int source = c < standard ? c : c >= shape.names.length ? c - shape.names.length + Math.min(shape.odbcColumns,
          innerColumns.size()) : -1;
      if (source >= 0) {
        from[c] = source;
        k = innerColumns.get(source);
      } else {
        from[c] = -1;
        fixed[c] = shape.defaults.get(c + 1);
        k = new Blocks.Column();
        k.odbcType = Types.VARCHAR;
        k.size = 128;
        k.nullable = 1;
      }
      if (c < shape.names.length) {
        k.name = shape.names[c];
        k.label = shape.names[c];
      }
      columns.add(k);
    }
    Rows rows = new ProjectedRows(inner.rows, from, fixed);
    ZotavResultSet rs = new ZotavResultSet(s, session, columns, rows, true);
    for (int c : shape.typeCodeColumns) if (c <= total) rs.typeCodes[c - 1] = true;
    s.current = rs;
    return rs;
  }

  /** A result that the driver puts together itself. */
  private ResultSet listed(String[] names, List<Object[]> rows) {
    List<Blocks.Column> columns = new ArrayList<>();
    for (String n : names) {
      Blocks.Column k = new Blocks.Column();
      k.name = n;
      k.label = n;
      k.odbcType = Types.VARCHAR;
      k.size = 128;
      k.nullable = 1;
      columns.add(k);
    }
    return new ZotavResultSet(null, session, columns, new Rows.Listed(names.length, rows), false);
  }

  private String types(String[] types) {
    if (types == null) return null;
    StringBuilder b = new StringBuilder();
    for (String t : types) {
      if (b.length() > 0) b.append(',');
      b.append('\'').append(t).append('\'');
    }
    return b.toString();
  }

  @Override
  public ResultSet getTables(String catalog, String schemaPattern, String tableNamePattern, String[] types)
      throws SQLException {
    return catalog(new Shape(5, TABLES), "jdbc_getTables", session.pattern(catalog), session.pattern(schemaPattern),
        session.pattern(tableNamePattern), session.pattern(types(types)));
  }

  @Override
  public ResultSet getColumns(String catalog, String schemaPattern, String tableNamePattern, String columnNamePattern)
      throws SQLException {
    return catalog(new Shape(18, COLUMNS, 5).with(23, "").with(24, ""), "jdbc_getColumns", session.pattern(catalog),
        session.pattern(schemaPattern), session.pattern(tableNamePattern), session.pattern(columnNamePattern));
  }

  @Override
  public ResultSet getPrimaryKeys(String catalog, String schema, String table) throws SQLException {
    return catalog(new Shape(6, PRIMARY_KEYS), "jdbc_getPrimaryKeys", session.pattern(catalog), session.pattern(schema),
        session.pattern(table));
  }

  @Override
  public ResultSet getImportedKeys(String catalog, String schema, String table) throws SQLException {
    return getCrossReference(null, null, null, catalog, schema, table);
  }

  @Override
  public ResultSet getExportedKeys(String catalog, String schema, String table) throws SQLException {
    return getCrossReference(catalog, schema, table, null, null, null);
  }

  @Override
  public ResultSet getCrossReference(String parentCatalog, String parentSchema, String parentTable,
      String foreignCatalog, String foreignSchema, String foreignTable) throws SQLException {
    return catalog(new Shape(14, KEYS), "Jsql_foreign_keys", session.pattern(parentCatalog), session.pattern(parentSchema),
        session.pattern(parentTable), session.pattern(foreignCatalog), session.pattern(foreignSchema),
        session.pattern(foreignTable));
  }

  @Override
  public ResultSet getIndexInfo(String catalog, String schema, String table, boolean unique, boolean approximate)
      throws SQLException {
    return catalog(new Shape(13, INDEX_INFO), "Jsql_statistics", session.pattern(catalog), session.pattern(schema),
        session.pattern(table), (short) (unique ? 0 : 1), (short) (approximate ? 0 : 1));
  }

  @Override
  public ResultSet getProcedures(String catalog, String schemaPattern, String procedureNamePattern)
      throws SQLException {
    return catalog(new Shape(8, PROCEDURES_COLUMNS), "jdbc_getProcedures", session.pattern(catalog),
        session.pattern(schemaPattern), session.pattern(procedureNamePattern));
  }

  @Override
  public ResultSet getProcedureColumns(String catalog, String schemaPattern, String procedureNamePattern,
      String columnNamePattern) throws SQLException {
    return catalog(new Shape(19, PROCEDURE_COLUMNS, 6), "jdbc_getProcedureColumns", session.pattern(catalog),
        session.pattern(schemaPattern), session.pattern(procedureNamePattern), session.pattern(columnNamePattern));
  }

  @Override
  public ResultSet getTypeInfo() throws SQLException {
    return catalog(new Shape(19, TYPE_INFO, 2), "Jsql_get_type_info");
  }

  @Override
  public ResultSet getColumnPrivileges(String catalog, String schema, String table, String columnNamePattern)
      throws SQLException {
    return catalog(new Shape(8, COLUMN_PRIVILEGES), "jdbc_getColumnPrivileges", session.pattern(catalog),
        session.pattern(schema), session.pattern(table), session.pattern(columnNamePattern));
  }

  @Override
  public ResultSet getTablePrivileges(String catalog, String schemaPattern, String tableNamePattern)
      throws SQLException {
    return catalog(new Shape(7, TABLE_PRIVILEGES), "jdbc_getTablePrivileges", session.pattern(catalog),
        session.pattern(schemaPattern), session.pattern(tableNamePattern));
  }

  @Override
  public ResultSet getBestRowIdentifier(String catalog, String schema, String table, int scope, boolean nullable)
      throws SQLException {
    return catalog(new Shape(8, SPECIAL_COLUMNS, 3), "Jsql_special_columns", (short) 1, session.pattern(catalog),
        session.pattern(schema), session.pattern(table), (short) scope, (short) (nullable ? 1 : 0));
  }

  @Override
  public ResultSet getVersionColumns(String catalog, String schema, String table) throws SQLException {
    return catalog(new Shape(8, SPECIAL_COLUMNS, 3), "Jsql_special_columns", (short) 2, session.pattern(catalog),
        session.pattern(schema), session.pattern(table), (short) 0, (short) 1);
  }

  /** The rows of SQLTables' listing form, column `column` (1-based) of each, as a driver-made result. */
  private List<String> listing(String catalog, String schema, String types, int column) throws SQLException {
    List<String> out = new ArrayList<>();
    try (ResultSet rs = catalog(new Shape(5, TABLES), "jdbc_getTables", session.text(catalog), session.text(schema),
        session.text(""), session.text(types))) {
      while (rs.next()) {
        String v = rs.getString(column);
        if (v != null && !out.contains(v)) out.add(v);
      }
    }
    return out;
  }

  @Override
  public ResultSet getSchemas() throws SQLException {
    return getSchemas(null, null);
  }

  @Override
  public ResultSet getSchemas(String catalog, String schemaPattern) throws SQLException {
    List<Object[]> rows = new ArrayList<>();
    Pattern p = schemaPattern == null ? null : like(schemaPattern);
    session.lock().lock();
    try {
      connection.checkOpen();
      try (ResultSet rs = catalog(new Shape(5, TABLES), "jdbc_getTables", session.text(""), session.text("%"),
          session.text(""), session.text(""))) {
        while (rs.next()) {
          String schema = rs.getString(2);
          String cat = rs.getString(1);
          if (schema == null || p != null && !p.matcher(schema).matches()) continue;
          if (catalog != null && !catalog.equals(cat == null ? "" : cat)) continue;
          rows.add(new Object[] {schema, cat});
        }
      }
    } finally {
      session.lock().unlock();
    }
    return listed(new String[] {"TABLE_SCHEM", "TABLE_CATALOG"}, rows);
  }

  /** A LIKE pattern (with the escape "\\") as a regular expression. */
  static Pattern like(String pattern) {
    StringBuilder b = new StringBuilder();
    for (int i = 0; i < pattern.length(); i++) {
      char c = pattern.charAt(i);
      if (c == '\\' && i + 1 < pattern.length()) b.append(Pattern.quote(String.valueOf(pattern.charAt(++i))));
      else if (c == '%') b.append(".*");
      else if (c == '_') b.append('.');
      else b.append(Pattern.quote(String.valueOf(c)));
    }
    return Pattern.compile(b.toString(), Pattern.DOTALL);
  }

  @Override
  public ResultSet getCatalogs() throws SQLException {
    List<Object[]> rows = new ArrayList<>();
    for (String c : listing("%", "", "", 1)) rows.add(new Object[] {c});
    return listed(new String[] {"TABLE_CAT"}, rows);
  }

  @Override
  public ResultSet getTableTypes() throws SQLException {
    List<Object[]> rows = new ArrayList<>();
    for (String t : listing("", "", "%", 4)) rows.add(new Object[] {t});
    return listed(new String[] {"TABLE_TYPE"}, rows);
  }

  @Override
  public ResultSet getUDTs(String catalog, String schemaPattern, String typeNamePattern, int[] types) {
    return listed(new String[] {"TYPE_CAT", "TYPE_SCHEM", "TYPE_NAME", "CLASS_NAME", "DATA_TYPE", "REMARKS",
      "BASE_TYPE"}, new ArrayList<>());
  }

  @Override
  public ResultSet getSuperTypes(String catalog, String schemaPattern, String typeNamePattern) {
    return listed(new String[] {"TYPE_CAT", "TYPE_SCHEM", "TYPE_NAME", "SUPERTYPE_CAT", "SUPERTYPE_SCHEM",
      "SUPERTYPE_NAME"}, new ArrayList<>());
  }

  @Override
  public ResultSet getSuperTables(String catalog, String schemaPattern, String tableNamePattern) {
    return listed(new String[] {"TABLE_CAT", "TABLE_SCHEM", "TABLE_NAME", "SUPERTABLE_NAME"}, new ArrayList<>());
  }

  @Override
  public ResultSet getAttributes(String catalog, String schemaPattern, String typeNamePattern,
      String attributeNamePattern) {
    return listed(new String[] {"TYPE_CAT", "TYPE_SCHEM", "TYPE_NAME", "ATTR_NAME", "DATA_TYPE", "ATTR_TYPE_NAME",
      "ATTR_SIZE", "DECIMAL_DIGITS", "NUM_PREC_RADIX", "NULLABLE", "REMARKS", "ATTR_DEF", "SQL_DATA_TYPE",
      "SQL_DATETIME_SUB", "CHAR_OCTET_LENGTH", "ORDINAL_POSITION", "IS_NULLABLE", "SCOPE_CATALOG", "SCOPE_SCHEMA",
      "SCOPE_TABLE", "SOURCE_DATA_TYPE"}, new ArrayList<>());
  }

  @Override
  public ResultSet getClientInfoProperties() {
    return listed(new String[] {"NAME", "MAX_LEN", "DEFAULT_VALUE", "DESCRIPTION"}, new ArrayList<>());
  }

  @Override
  public ResultSet getFunctions(String catalog, String schemaPattern, String functionNamePattern)
      throws SQLException {
    throw Errors.notSupported("getFunctions");
  }

  @Override
  public ResultSet getFunctionColumns(String catalog, String schemaPattern, String functionNamePattern,
      String columnNamePattern) throws SQLException {
    throw Errors.notSupported("getFunctionColumns");
  }

  @Override
  public ResultSet getPseudoColumns(String catalog, String schemaPattern, String tableNamePattern,
      String columnNamePattern) throws SQLException {
    throw Errors.notSupported("getPseudoColumns");
  }

  // ---------------------------------------------------------------------------------------
  // Product and driver

  @Override
  public String getDatabaseProductName() throws SQLException {
    return infoString(DBMS_NAME);
  }

  @Override
  public String getDatabaseProductVersion() throws SQLException {
    return infoString(DBMS_VER);
  }

  private int[] versionNumbers() throws SQLException {
    String v = getDatabaseProductVersion();
    java.util.regex.Matcher m = Pattern.compile("(\\d+)(?:\\.(\\d+))?").matcher(v);
    if (!m.find()) return new int[] {0, 0};
    return new int[] {Integer.parseInt(m.group(1)), m.group(2) == null ? 0 : Integer.parseInt(m.group(2))};
  }

  @Override
  public int getDatabaseMajorVersion() throws SQLException {
    return versionNumbers()[0];
  }

  @Override
  public int getDatabaseMinorVersion() throws SQLException {
    return versionNumbers()[1];
  }

  @Override
  public String getDriverName() {
    return "zotav JDBC driver";
  }

  @Override
  public String getDriverVersion() {
    Package p = ZotavDriver.class.getPackage();
    String v = p == null ? null : p.getImplementationVersion();
    return v != null ? v : ZotavDriver.MAJOR + "." + ZotavDriver.MINOR;
  }

  @Override
  public int getDriverMajorVersion() {
    return ZotavDriver.MAJOR;
  }

  @Override
  public int getDriverMinorVersion() {
    return ZotavDriver.MINOR;
  }

  @Override
  public int getJDBCMajorVersion() {
    return 4;
  }

  @Override
  public int getJDBCMinorVersion() {
    return 2;
  }

  @Override
  public String getURL() {
    return connection.url;
  }

  @Override
  public String getUserName() throws SQLException {
    return infoString(USER_NAME);
  }

  @Override
  public Connection getConnection() {
    return connection;
  }

  @Override
  public boolean isReadOnly() throws SQLException {
    return yes(DATA_SOURCE_READ_ONLY);
  }

  // ---------------------------------------------------------------------------------------
  // Names and texts

  @Override
  public String getIdentifierQuoteString() throws SQLException {
    return infoString(IDENTIFIER_QUOTE_CHAR);
  }

  @Override
  public String getSQLKeywords() throws SQLException {
    return infoString(KEYWORDS);
  }

  @Override
  public String getNumericFunctions() throws SQLException {
    return functions(NUMERIC_FUNCTIONS);
  }

  @Override
  public String getStringFunctions() throws SQLException {
    return functions(STRING_FUNCTIONS);
  }

  @Override
  public String getSystemFunctions() throws SQLException {
    return functions(SYSTEM_FUNCTIONS);
  }

  @Override
  public String getTimeDateFunctions() throws SQLException {
    return functions(TIMEDATE_FUNCTIONS);
  }

  @Override
  public String getSearchStringEscape() throws SQLException {
    return infoString(SEARCH_PATTERN_ESCAPE);
  }

  @Override
  public String getExtraNameCharacters() throws SQLException {
    return infoString(SPECIAL_CHARACTERS);
  }

  @Override
  public String getSchemaTerm() throws SQLException {
    return infoString(SCHEMA_TERM);
  }

  @Override
  public String getProcedureTerm() throws SQLException {
    return infoString(PROCEDURE_TERM);
  }

  @Override
  public String getCatalogTerm() throws SQLException {
    return infoString(CATALOG_TERM);
  }

  @Override
  public boolean isCatalogAtStart() throws SQLException {
    return infoInt(CATALOG_LOCATION) == 1;
  }

  @Override
  public String getCatalogSeparator() throws SQLException {
    return infoString(CATALOG_NAME_SEPARATOR);
  }

  // ---------------------------------------------------------------------------------------
  // Identifier cases, NULL sorting, files

  @Override
  public boolean storesUpperCaseIdentifiers() throws SQLException {
    return infoInt(IDENTIFIER_CASE) == 1;
  }

  @Override
  public boolean storesLowerCaseIdentifiers() throws SQLException {
    return infoInt(IDENTIFIER_CASE) == 2;
  }

  @Override
  public boolean supportsMixedCaseIdentifiers() throws SQLException {
    return infoInt(IDENTIFIER_CASE) == 3;
  }

  @Override
  public boolean storesMixedCaseIdentifiers() throws SQLException {
    return infoInt(IDENTIFIER_CASE) == 4;
  }

  @Override
  public boolean storesUpperCaseQuotedIdentifiers() throws SQLException {
    return infoInt(QUOTED_IDENTIFIER_CASE) == 1;
  }

  @Override
  public boolean storesLowerCaseQuotedIdentifiers() throws SQLException {
    return infoInt(QUOTED_IDENTIFIER_CASE) == 2;
  }

  @Override
  public boolean supportsMixedCaseQuotedIdentifiers() throws SQLException {
    return infoInt(QUOTED_IDENTIFIER_CASE) == 3;
  }

  @Override
  public boolean storesMixedCaseQuotedIdentifiers() throws SQLException {
    return infoInt(QUOTED_IDENTIFIER_CASE) == 4;
  }

  @Override
  public boolean nullsAreSortedHigh() throws SQLException {
    return infoInt(NULL_COLLATION) == 0;
  }

  @Override
  public boolean nullsAreSortedLow() throws SQLException {
    return infoInt(NULL_COLLATION) == 1;
  }

  @Override
  public boolean nullsAreSortedAtStart() throws SQLException {
    return infoInt(NULL_COLLATION) == 2;
  }

  @Override
  public boolean nullsAreSortedAtEnd() throws SQLException {
    return infoInt(NULL_COLLATION) == 4;
  }

  @Override
  public boolean usesLocalFiles() throws SQLException {
    return infoInt(FILE_USAGE) == 2;
  }

  @Override
  public boolean usesLocalFilePerTable() throws SQLException {
    return infoInt(FILE_USAGE) == 1;
  }

  @Override
  public boolean allProceduresAreCallable() throws SQLException {
    return yes(ACCESSIBLE_PROCEDURES);
  }

  @Override
  public boolean allTablesAreSelectable() throws SQLException {
    return yes(ACCESSIBLE_TABLES);
  }

  @Override
  public boolean nullPlusNonNullIsNull() throws SQLException {
    return infoInt(CONCAT_NULL_BEHAVIOR) == 0;
  }

  // ---------------------------------------------------------------------------------------
  // SQL support

  @Override
  public boolean supportsAlterTableWithAddColumn() throws SQLException {
    return bits(ALTER_TABLE, 0x1);
  }

  @Override
  public boolean supportsAlterTableWithDropColumn() throws SQLException {
    return bits(ALTER_TABLE, 0x2);
  }

  @Override
  public boolean supportsColumnAliasing() throws SQLException {
    return yes(COLUMN_ALIAS);
  }

  @Override
  public boolean supportsConvert() throws SQLException {
    return bits(CONVERT_FUNCTIONS, 0x1);
  }

  /** The SQLGetInfo type naming the conversions from a JDBC type, 0 for none. */
  private static short convertInfo(int type) {
    switch (type) {
      case Types.BIGINT: return 53;
      case Types.BINARY: return 54;
      case Types.BIT: case Types.BOOLEAN: return 55;
      case Types.CHAR: return 56;
      case Types.DATE: return 57;
      case Types.DECIMAL: return 58;
      case Types.DOUBLE: return 59;
      case Types.FLOAT: return 60;
      case Types.INTEGER: return 61;
      case Types.LONGVARCHAR: return 62;
      case Types.NUMERIC: return 63;
      case Types.REAL: return 64;
      case Types.SMALLINT: return 65;
      case Types.TIME: return 66;
      case Types.TIMESTAMP: return 67;
      case Types.TINYINT: return 68;
      case Types.VARBINARY: return 69;
      case Types.VARCHAR: return 70;
      case Types.LONGVARBINARY: return 71;
      default: return 0;
    }
  }

  /** The SQL_CVT bit of a JDBC target type, 0 for none. */
  private static int convertBit(int type) {
    switch (type) {
      case Types.CHAR: return 0x1;
      case Types.NUMERIC: return 0x2;
      case Types.DECIMAL: return 0x4;
      case Types.INTEGER: return 0x8;
      case Types.SMALLINT: return 0x10;
      case Types.FLOAT: return 0x20;
      case Types.REAL: return 0x40;
      case Types.DOUBLE: return 0x80;
      case Types.VARCHAR: return 0x100;
      case Types.LONGVARCHAR: return 0x200;
      case Types.BINARY: return 0x400;
      case Types.VARBINARY: return 0x800;
      case Types.BIT: case Types.BOOLEAN: return 0x1000;
      case Types.TINYINT: return 0x2000;
      case Types.BIGINT: return 0x4000;
      case Types.DATE: return 0x8000;
      case Types.TIME: return 0x10000;
      case Types.TIMESTAMP: return 0x20000;
      case Types.LONGVARBINARY: return 0x40000;
      default: return 0;
    }
  }

  @Override
  public boolean supportsConvert(int fromType, int toType) throws SQLException {
    short info = convertInfo(fromType);
    int bit = convertBit(toType);
    return info != 0 && bit != 0 && bits(info, bit);
  }

  @Override
  public boolean supportsTableCorrelationNames() throws SQLException {
    return infoInt(CORRELATION_NAME) != 0;
  }

  @Override
  public boolean supportsDifferentTableCorrelationNames() throws SQLException {
    return infoInt(CORRELATION_NAME) == 1;
  }

  @Override
  public boolean supportsExpressionsInOrderBy() throws SQLException {
    return yes(EXPRESSIONS_IN_ORDERBY);
  }

  @Override
  public boolean supportsOrderByUnrelated() throws SQLException {
    return !yes(ORDER_BY_COLUMNS_IN_SELECT);
  }

  @Override
  public boolean supportsGroupBy() throws SQLException {
    return infoInt(GROUP_BY) != 0;
  }

  @Override
  public boolean supportsGroupByUnrelated() throws SQLException {
    return infoInt(GROUP_BY) == 3;
  }

  @Override
  public boolean supportsGroupByBeyondSelect() throws SQLException {
    return infoInt(GROUP_BY) == 2;
  }

  @Override
  public boolean supportsLikeEscapeClause() throws SQLException {
    return yes(LIKE_ESCAPE_CLAUSE);
  }

  @Override
  public boolean supportsMultipleResultSets() throws SQLException {
    return yes(MULT_RESULT_SETS);
  }

  @Override
  public boolean supportsMultipleTransactions() throws SQLException {
    return yes(MULTIPLE_ACTIVE_TXN);
  }

  @Override
  public boolean supportsNonNullableColumns() throws SQLException {
    return infoInt(NON_NULLABLE_COLUMNS) == 1;
  }

  @Override
  public boolean supportsMinimumSQLGrammar() throws SQLException {
    return infoInt(ODBC_SQL_CONFORMANCE) >= 0;
  }

  @Override
  public boolean supportsCoreSQLGrammar() throws SQLException {
    return infoInt(ODBC_SQL_CONFORMANCE) >= 1;
  }

  @Override
  public boolean supportsExtendedSQLGrammar() throws SQLException {
    return infoInt(ODBC_SQL_CONFORMANCE) >= 2;
  }

  @Override
  public boolean supportsANSI92EntryLevelSQL() throws SQLException {
    return bits(SQL_CONFORMANCE, 0x1 | 0x2 | 0x4 | 0x8);
  }

  @Override
  public boolean supportsANSI92IntermediateSQL() throws SQLException {
    return bits(SQL_CONFORMANCE, 0x4 | 0x8);
  }

  @Override
  public boolean supportsANSI92FullSQL() throws SQLException {
    return bits(SQL_CONFORMANCE, 0x8);
  }

  @Override
  public boolean supportsIntegrityEnhancementFacility() throws SQLException {
    return yes(INTEGRITY);
  }

  @Override
  public boolean supportsOuterJoins() throws SQLException {
    return yes(OUTER_JOINS);
  }

  @Override
  public boolean supportsFullOuterJoins() throws SQLException {
    return bits(OJ_CAPABILITIES, 0x4);
  }

  @Override
  public boolean supportsLimitedOuterJoins() throws SQLException {
    return yes(OUTER_JOINS);
  }

  @Override
  public boolean supportsSchemasInDataManipulation() throws SQLException {
    return bits(SCHEMA_USAGE, 0x1);
  }

  @Override
  public boolean supportsSchemasInProcedureCalls() throws SQLException {
    return bits(SCHEMA_USAGE, 0x2);
  }

  @Override
  public boolean supportsSchemasInTableDefinitions() throws SQLException {
    return bits(SCHEMA_USAGE, 0x4);
  }

  @Override
  public boolean supportsSchemasInIndexDefinitions() throws SQLException {
    return bits(SCHEMA_USAGE, 0x8);
  }

  @Override
  public boolean supportsSchemasInPrivilegeDefinitions() throws SQLException {
    return bits(SCHEMA_USAGE, 0x10);
  }

  @Override
  public boolean supportsCatalogsInDataManipulation() throws SQLException {
    return bits(CATALOG_USAGE, 0x1);
  }

  @Override
  public boolean supportsCatalogsInProcedureCalls() throws SQLException {
    return bits(CATALOG_USAGE, 0x2);
  }

  @Override
  public boolean supportsCatalogsInTableDefinitions() throws SQLException {
    return bits(CATALOG_USAGE, 0x4);
  }

  @Override
  public boolean supportsCatalogsInIndexDefinitions() throws SQLException {
    return bits(CATALOG_USAGE, 0x8);
  }

  @Override
  public boolean supportsCatalogsInPrivilegeDefinitions() throws SQLException {
    return bits(CATALOG_USAGE, 0x10);
  }

  @Override
  public boolean supportsPositionedDelete() throws SQLException {
    return bits(POSITIONED_STATEMENTS, 0x1);
  }

  @Override
  public boolean supportsPositionedUpdate() throws SQLException {
    return bits(POSITIONED_STATEMENTS, 0x2);
  }

  @Override
  public boolean supportsSelectForUpdate() throws SQLException {
    return bits(POSITIONED_STATEMENTS, 0x4);
  }

  @Override
  public boolean supportsStoredProcedures() throws SQLException {
    return yes(PROCEDURES);
  }

  @Override
  public boolean supportsSubqueriesInComparisons() throws SQLException {
    return bits(SUBQUERIES, 0x1);
  }

  @Override
  public boolean supportsSubqueriesInExists() throws SQLException {
    return bits(SUBQUERIES, 0x2);
  }

  @Override
  public boolean supportsSubqueriesInIns() throws SQLException {
    return bits(SUBQUERIES, 0x4);
  }

  @Override
  public boolean supportsSubqueriesInQuantifieds() throws SQLException {
    return bits(SUBQUERIES, 0x8);
  }

  @Override
  public boolean supportsCorrelatedSubqueries() throws SQLException {
    return bits(SUBQUERIES, 0x10);
  }

  @Override
  public boolean supportsUnion() throws SQLException {
    return bits(UNION, 0x1);
  }

  @Override
  public boolean supportsUnionAll() throws SQLException {
    return bits(UNION, 0x2);
  }

  @Override
  public boolean supportsOpenCursorsAcrossCommit() throws SQLException {
    return infoInt(CURSOR_COMMIT_BEHAVIOR) == 2;
  }

  @Override
  public boolean supportsOpenCursorsAcrossRollback() throws SQLException {
    return infoInt(CURSOR_ROLLBACK_BEHAVIOR) == 2;
  }

  @Override
  public boolean supportsOpenStatementsAcrossCommit() throws SQLException {
    return infoInt(CURSOR_COMMIT_BEHAVIOR) >= 1;
  }

  @Override
  public boolean supportsOpenStatementsAcrossRollback() throws SQLException {
    return infoInt(CURSOR_ROLLBACK_BEHAVIOR) >= 1;
  }

  // ---------------------------------------------------------------------------------------
  // Limits

  @Override
  public int getMaxBinaryLiteralLength() throws SQLException {
    return infoInt(MAX_BINARY_LITERAL_LEN);
  }

  @Override
  public int getMaxCharLiteralLength() throws SQLException {
    return infoInt(MAX_CHAR_LITERAL_LEN);
  }

  @Override
  public int getMaxColumnNameLength() throws SQLException {
    return infoInt(MAX_COLUMN_NAME_LEN);
  }

  @Override
  public int getMaxColumnsInGroupBy() throws SQLException {
    return infoInt(MAX_COLUMNS_IN_GROUP_BY);
  }

  @Override
  public int getMaxColumnsInIndex() throws SQLException {
    return infoInt(MAX_COLUMNS_IN_INDEX);
  }

  @Override
  public int getMaxColumnsInOrderBy() throws SQLException {
    return infoInt(MAX_COLUMNS_IN_ORDER_BY);
  }

  @Override
  public int getMaxColumnsInSelect() throws SQLException {
    return infoInt(MAX_COLUMNS_IN_SELECT);
  }

  @Override
  public int getMaxColumnsInTable() throws SQLException {
    return infoInt(MAX_COLUMNS_IN_TABLE);
  }

  /** The gateway gives each client a connection of its own: no limit from the gateway's side. */
  @Override
  public int getMaxConnections() {
    return 0;
  }

  @Override
  public int getMaxCursorNameLength() throws SQLException {
    return infoInt(MAX_CURSOR_NAME_LEN);
  }

  @Override
  public int getMaxIndexLength() throws SQLException {
    return infoInt(MAX_INDEX_SIZE);
  }

  @Override
  public int getMaxSchemaNameLength() throws SQLException {
    return infoInt(MAX_SCHEMA_NAME_LEN);
  }

  @Override
  public int getMaxProcedureNameLength() throws SQLException {
    return infoInt(MAX_PROCEDURE_NAME_LEN);
  }

  @Override
  public int getMaxCatalogNameLength() throws SQLException {
    return infoInt(MAX_CATALOG_NAME_LEN);
  }

  @Override
  public int getMaxRowSize() throws SQLException {
    return infoInt(MAX_ROW_SIZE);
  }

  @Override
  public boolean doesMaxRowSizeIncludeBlobs() throws SQLException {
    return yes(MAX_ROW_SIZE_INCLUDES_LONG);
  }

  @Override
  public int getMaxStatementLength() throws SQLException {
    return infoInt(MAX_STATEMENT_LEN);
  }

  /** The gateway opens further connections when a data source limits active statements. */
  @Override
  public int getMaxStatements() {
    return 0;
  }

  @Override
  public int getMaxTableNameLength() throws SQLException {
    return infoInt(MAX_TABLE_NAME_LEN);
  }

  @Override
  public int getMaxTablesInSelect() throws SQLException {
    return infoInt(MAX_TABLES_IN_SELECT);
  }

  @Override
  public int getMaxUserNameLength() throws SQLException {
    return infoInt(MAX_USER_NAME_LEN);
  }

  // ---------------------------------------------------------------------------------------
  // Transactions

  @Override
  public int getDefaultTransactionIsolation() throws SQLException {
    return infoInt(DEFAULT_TXN_ISOLATION);
  }

  @Override
  public boolean supportsTransactions() throws SQLException {
    return infoInt(TXN_CAPABLE) != 0;
  }

  @Override
  public boolean supportsTransactionIsolationLevel(int level) throws SQLException {
    if (level == Connection.TRANSACTION_NONE) return infoInt(TXN_CAPABLE) == 0;
    return bits(TXN_ISOLATION_OPTION, level);
  }

  @Override
  public boolean supportsDataDefinitionAndDataManipulationTransactions() throws SQLException {
    return infoInt(TXN_CAPABLE) == 2;
  }

  @Override
  public boolean supportsDataManipulationTransactionsOnly() throws SQLException {
    return infoInt(TXN_CAPABLE) == 1;
  }

  @Override
  public boolean dataDefinitionCausesTransactionCommit() throws SQLException {
    return infoInt(TXN_CAPABLE) == 3;
  }

  @Override
  public boolean dataDefinitionIgnoredInTransactions() throws SQLException {
    return infoInt(TXN_CAPABLE) == 4;
  }

  // ---------------------------------------------------------------------------------------
  // What this driver gives

  /** A scrollable type is the data source's static cursor (insensitive) or keyset-driven one (sensitive). */
  @Override
  public boolean supportsResultSetType(int type) throws SQLException {
    switch (type) {
      case ResultSet.TYPE_FORWARD_ONLY:
        return true;
      case ResultSet.TYPE_SCROLL_INSENSITIVE:
        return bits(SCROLL_OPTIONS, SO_STATIC);
      case ResultSet.TYPE_SCROLL_SENSITIVE:
        return bits(SCROLL_OPTIONS, SO_KEYSET_DRIVEN);
      default:
        return false;
    }
  }

  /** Rows change in place through a scrollable cursor whose concurrency the data source can give. */
  @Override
  public boolean supportsResultSetConcurrency(int type, int concurrency) throws SQLException {
    if (!supportsResultSetType(type)) return false;
    if (concurrency == ResultSet.CONCUR_READ_ONLY) return true;
    if (concurrency != ResultSet.CONCUR_UPDATABLE || type == ResultSet.TYPE_FORWARD_ONLY) return false;
    return bits(type == ResultSet.TYPE_SCROLL_INSENSITIVE ? STATIC_CURSOR_ATTRIBUTES2 : KEYSET_CURSOR_ATTRIBUTES2,
        CA2_CHANGING_CONCURRENCY);
  }

  /** Whether the data source's cursor for `type` shows its own changes of the kind `bit` names. */
  private boolean ownChangesShown(int type, int bit) throws SQLException {
    if (type == ResultSet.TYPE_SCROLL_INSENSITIVE) return bits(STATIC_CURSOR_ATTRIBUTES2, bit);
    if (type == ResultSet.TYPE_SCROLL_SENSITIVE) return bits(KEYSET_CURSOR_ATTRIBUTES2, bit);
    return false;
  }

  @Override
  public boolean ownUpdatesAreVisible(int type) throws SQLException {
    return ownChangesShown(type, CA2_SENSITIVITY_UPDATES);
  }

  @Override
  public boolean ownDeletesAreVisible(int type) throws SQLException {
    return ownChangesShown(type, CA2_SENSITIVITY_DELETIONS);
  }

  @Override
  public boolean ownInsertsAreVisible(int type) throws SQLException {
    return ownChangesShown(type, CA2_SENSITIVITY_ADDITIONS);
  }

  @Override
  public boolean othersUpdatesAreVisible(int type) {
    return false;
  }

  @Override
  public boolean othersDeletesAreVisible(int type) {
    return false;
  }

  @Override
  public boolean othersInsertsAreVisible(int type) {
    return false;
  }

  @Override
  public boolean updatesAreDetected(int type) {
    return false;
  }

  @Override
  public boolean deletesAreDetected(int type) {
    return false;
  }

  @Override
  public boolean insertsAreDetected(int type) {
    return false;
  }

  @Override
  public boolean supportsBatchUpdates() {
    return true;
  }

  @Override
  public boolean supportsSavepoints() {
    return false;
  }

  @Override
  public boolean supportsNamedParameters() {
    return false;
  }

  @Override
  public boolean supportsMultipleOpenResults() {
    return false;
  }

  @Override
  public boolean supportsGetGeneratedKeys() {
    return false;
  }

  @Override
  public boolean supportsResultSetHoldability(int holdability) {
    return holdability == ResultSet.HOLD_CURSORS_OVER_COMMIT;
  }

  @Override
  public int getResultSetHoldability() {
    return ResultSet.HOLD_CURSORS_OVER_COMMIT;
  }

  @Override
  public int getSQLStateType() {
    return sqlStateSQL;
  }

  @Override
  public boolean locatorsUpdateCopy() {
    return true;
  }

  @Override
  public boolean supportsStatementPooling() {
    return false;
  }

  @Override
  public RowIdLifetime getRowIdLifetime() {
    return RowIdLifetime.ROWID_UNSUPPORTED;
  }

  /** `{? = call f(...)}` goes to the data source as its procedure call. */
  @Override
  public boolean supportsStoredFunctionsUsingCallSyntax() throws SQLException {
    return yes(PROCEDURES);
  }

  @Override
  public boolean autoCommitFailureClosesAllResultSets() {
    return false;
  }

  @Override
  public boolean generatedKeyAlwaysReturned() {
    return false;
  }
}
