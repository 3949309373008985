// The Java baseline of db2_rows_bench: the same query through Derby's own
// client (ResultSet.next and the four getters), the same proxy.
// Usage: java -cp derbyclient.jar:. RowsBench PORT DATABASE USER PASSWORD
import java.lang.management.ManagementFactory;
import java.sql.Connection;
import java.sql.DriverManager;
import java.sql.ResultSet;
import java.sql.Statement;

public class RowsBench {
  public static void main(String[] args) throws Exception {
    String url = "jdbc:derby://127.0.0.1:" + args[0] + "/" + args[1];
    try (Connection c = DriverManager.getConnection(url, args[2], args[3]); Statement s = c.createStatement()) {
      // The process's CPU (every thread: the collector and the compiler
      // too), as the ODBC side counts its own with getrusage.
      com.sun.management.OperatingSystemMXBean os =
          (com.sun.management.OperatingSystemMXBean) ManagementFactory.getOperatingSystemMXBean();
      ResultSet r = s.executeQuery("select id, name, amount, ts from BENCHROWS");
      long cpu0 = os.getProcessCpuTime();
      long t0 = System.nanoTime();
      long n = 0, sum = 0;
      while (r.next()) {
        sum += r.getInt(1);
        r.getString(2);
        r.getBigDecimal(3);
        r.getTimestamp(4);
        n++;
      }
      double wall = (System.nanoTime() - t0) / 1e9;
      long cpu = os.getProcessCpuTime() - cpu0;
      System.out.printf("java: %d rows in %.3f s: %.0f rows/s, process CPU %.0f ns/row (id sum %d)%n", n, wall,
          n / wall, (double) cpu / Math.max(n, 1), sum);
    }
  }
}
