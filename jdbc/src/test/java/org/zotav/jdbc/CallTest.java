// CallTest.java — procedure calls through the driver: a function's result, out-parameters of
// every type, and an in-out parameter, on PostgreSQL.
package org.zotav.jdbc;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.math.BigDecimal;
import java.sql.CallableStatement;
import java.sql.Connection;
import java.sql.Date;
import java.sql.SQLException;
import java.sql.Timestamp;
import java.sql.Types;
import java.util.List;
import org.junit.jupiter.api.Test;

class CallTest extends GatewayFixture {
  static final String F = table("fn");

  interface Read {
    Object read(CallableStatement cs, int i) throws SQLException;
  }

  /** One out-parameter: its PostgreSQL type, the value the function gives, its JDBC type and reader. */
  record Out(String pgType, String value, int jdbcType, Read read, Object expected) {}

  static final List<Out> OUTS = List.of(
      new Out("INTEGER", "42", Types.INTEGER, CallableStatement::getInt, 42),
      new Out("BIGINT", "9000000000", Types.BIGINT, CallableStatement::getLong, 9000000000L),
      new Out("SMALLINT", "-3", Types.SMALLINT, CallableStatement::getShort, (short) -3),
      new Out("DOUBLE PRECISION", "2.5", Types.DOUBLE, CallableStatement::getDouble, 2.5),
      new Out("NUMERIC(10,3)", "12.345", Types.NUMERIC, CallableStatement::getBigDecimal, new BigDecimal("12.345")),
      new Out("VARCHAR(20)", "'text out'", Types.VARCHAR, CallableStatement::getString, "text out"),
      new Out("BOOLEAN", "true", Types.BIT, CallableStatement::getBoolean, true),
      new Out("DATE", "DATE '2024-02-29'", Types.DATE, CallableStatement::getDate, Date.valueOf("2024-02-29")),
      new Out("TIMESTAMP", "TIMESTAMP '2024-02-29 01:02:03'", Types.TIMESTAMP, CallableStatement::getTimestamp,
          Timestamp.valueOf("2024-02-29 01:02:03")),
      new Out("BYTEA", "'\\x00ff'::bytea", Types.VARBINARY, CallableStatement::getBytes, new byte[] {0, (byte) 0xFF}));

  @Test
  void outParametersOfEveryTypeComeBack() throws SQLException {
    try (Connection c = connect(GatewayServer.PG)) {
      for (int k = 0; k < OUTS.size(); k++) {
        Out o = OUTS.get(k);
        String fn = F + "_" + k;
        run(c, "CREATE OR REPLACE FUNCTION " + fn + "(IN a INTEGER, OUT r " + o.pgType + ", OUT isnull " + o.pgType
            + ") AS $$ SELECT " + o.value + ", NULL::" + o.pgType + " $$ LANGUAGE SQL");
        try (CallableStatement cs = c.prepareCall("{call " + fn + "(?, ?, ?)}")) {
          cs.setInt(1, 1);
          cs.registerOutParameter(2, o.jdbcType);
          cs.registerOutParameter(3, o.jdbcType);
          cs.execute();
          Object got = o.read.read(cs, 2);
          if (o.expected instanceof byte[]) assertArrayEquals((byte[]) o.expected, (byte[]) got, o.pgType);
          else assertEquals(o.expected, got, o.pgType);
          o.read.read(cs, 3);
          assertTrue(cs.wasNull(), o.pgType);
          assertNull(cs.getObject(3), o.pgType);
        }
        run(c, "DROP FUNCTION " + fn + "(INTEGER)");
      }
    }
  }

  @Test
  void aFunctionResultAndAnInOutParameter() throws SQLException {
    try (Connection c = connect(GatewayServer.PG)) {
      run(c, "CREATE OR REPLACE FUNCTION " + F + "_add(a INTEGER, b INTEGER) RETURNS INTEGER AS 'SELECT a + b' LANGUAGE SQL",
          "CREATE OR REPLACE FUNCTION " + F + "_twice(INOUT v INTEGER) AS 'SELECT v * 2' LANGUAGE SQL");
      try (CallableStatement cs = c.prepareCall("{? = call " + F + "_add(?, ?)}")) {
        cs.registerOutParameter(1, Types.INTEGER);
        for (int a = 1; a <= 3; a++) {
          cs.setInt(2, a);
          cs.setInt(3, 40);
          cs.execute();
          assertEquals(40 + a, cs.getInt(1));
          assertEquals(40 + a, cs.getObject(1));
        }
      }
      try (CallableStatement cs = c.prepareCall("{call " + F + "_twice(?)}")) {
        // Only the procedure knows which of its parameters are output ones.
        assertEquals(1, cs.getParameterMetaData().getParameterCount());
        assertEquals(java.sql.ParameterMetaData.parameterModeUnknown, cs.getParameterMetaData().getParameterMode(1));
        cs.setInt(1, 21);
        cs.registerOutParameter(1, Types.INTEGER);
        cs.execute();
        assertEquals(42, cs.getInt(1));
      }
      run(c, "DROP FUNCTION " + F + "_add(INTEGER, INTEGER)", "DROP FUNCTION " + F + "_twice(INTEGER)");
    }
  }
}
