// Java procedures that Derby tests declare with CREATE PROCEDURE ... EXTERNAL
// NAME 'DrdaProcs.<method>': output, input/output and result-set parameters.
import java.math.BigDecimal;
import java.sql.Connection;
import java.sql.DriverManager;
import java.sql.PreparedStatement;
import java.sql.ResultSet;
import java.sql.SQLException;
import java.sql.Timestamp;

public class DrdaProcs {
  // INOUT INT, INOUT VARCHAR: the number doubled, "!" appended.
  public static void pio(int[] n, String[] s) {
    n[0] = n[0] * 2;
    s[0] = s[0] == null ? null : s[0] + "!";
  }

  // IN of each type, OUT of each type: the inputs given back changed so that
  // a value that only stayed in its buffer shows.
  public static void pall(int i, String v, BigDecimal d, Timestamp t, int[] io, String[] vo, BigDecimal[] dout,
                          Timestamp[] tout) {
    io[0] = i + 1;
    vo[0] = v == null ? null : v.toUpperCase();
    dout[0] = d == null ? null : d.negate();
    tout[0] = t == null ? null : new Timestamp(t.getTime() + 86400000L);
    if (tout[0] != null) tout[0].setNanos(t.getNanos());
  }

  // OUT INT the number of rows, and one result set of the numbers 1..n.
  public static void rows(int n, int[] count, ResultSet[] result) throws SQLException {
    Connection c = DriverManager.getConnection("jdbc:default:connection");
    PreparedStatement p = c.prepareStatement(
        "select * from (values 1, 2, 3, 4, 5, 6, 7, 8, 9, 10) as v(n) where n <= ? order by n");
    p.setInt(1, n);
    result[0] = p.executeQuery();
    count[0] = Math.min(Math.max(n, 0), 10);
  }
}
