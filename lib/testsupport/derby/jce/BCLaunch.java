import java.security.Security;

/** Test-only: puts BouncyCastle first in the provider list, then runs the named main
 *  class with the remaining arguments (Derby's own client needs it for SECMEC 9). */
public class BCLaunch {
  public static void main(String[] a) throws Exception {
    Security.insertProviderAt(new org.bouncycastle.jce.provider.BouncyCastleProvider(), 1);
    String cls = a[0]; String[] rest = java.util.Arrays.copyOfRange(a, 1, a.length);
    Class.forName(cls).getMethod("main", String[].class).invoke(null, (Object) rest);
  }
}
