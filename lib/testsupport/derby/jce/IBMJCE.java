import java.security.Provider;

/** Test-only shim: a provider registered under the name "IBMJCE" that re-exports
 *  BouncyCastle's DH and DES services, so Derby's network server offers SECMEC 9. */
public class IBMJCE extends Provider {
  public IBMJCE() {
    super("IBMJCE", "1.0", "shim over BouncyCastle for DH/DES");
    Provider bc = new org.bouncycastle.jce.provider.BouncyCastleProvider();
    for (Provider.Service s : bc.getServices()) {
      String t = s.getType(), a = s.getAlgorithm();
      boolean want = (a.equals("DH") && (t.equals("KeyPairGenerator") || t.equals("KeyAgreement") || t.equals("KeyFactory")))
                  || (a.equals("DES") && (t.equals("Cipher") || t.equals("SecretKeyFactory")));
      if (want) putService(new Provider.Service(this, t, a, s.getClassName(), null, null));
    }
  }
}
