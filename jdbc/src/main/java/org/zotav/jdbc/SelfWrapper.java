// SelfWrapper.java — the Wrapper methods of a driver object that wraps nothing but itself:
// it unwraps to any interface it implements and refuses every other.
package org.zotav.jdbc;

import java.sql.SQLException;
import java.sql.Wrapper;

interface SelfWrapper extends Wrapper {
  @Override
  default <T> T unwrap(Class<T> iface) throws SQLException {
    return Errors.unwrap(this, iface);
  }

  @Override
  default boolean isWrapperFor(Class<?> iface) {
    return iface.isInstance(this);
  }
}
