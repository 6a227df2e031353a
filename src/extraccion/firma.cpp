#include "extraccion/firma.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/valid.h>
#include <xmlsec/crypto.h>
#include <xmlsec/errors.h>
#include <xmlsec/xmldsig.h>
#include <xmlsec/xmlsec.h>
#include <xmlsec/xmltree.h>

#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "soporte/logx.h"

namespace lecturnia::firma {

namespace {

constexpr char kDanada[] = "la firma de la factura electrónica está incompleta o dañada";
constexpr char kNoCorresponde[] =
    "la firma de la factura electrónica no corresponde a su contenido";

struct LiberarDoc {
  void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
};
struct LiberarGestor {
  void operator()(xmlSecKeysMngr* g) const { xmlSecKeysMngrDestroy(g); }
};
struct LiberarCtx {
  void operator()(xmlSecDSigCtx* c) const { xmlSecDSigCtxDestroy(c); }
};
using Doc = std::unique_ptr<xmlDoc, LiberarDoc>;

// Every failure becomes one of the verdicts below; the library's English
// details would only reach standard error.
void callar(const char*, int, const char*, const char*, const char*, int, const char*) {}

bool iniciar() {
  static const bool listo = [] {
    xmlInitParser();
    if (xmlSecInit() < 0 || xmlSecCheckVersion() != 1) return false;
    if (xmlSecCryptoAppInit(nullptr) < 0 || xmlSecCryptoInit() < 0) return false;
    xmlSecErrorsSetCallback(callar);  // after the crypto engine, which sets its own
    return true;
  }();
  return listo;
}

// What a signed invoice needs and nothing that could run away: the
// canonical forms, the enveloped-signature and XPath filters and the usual
// digests. XSLT and Base64 decoding stay off.
void limitar(xmlSecDSigCtx& c) {
  c.enabledReferenceUris = xmlSecTransformUriTypeEmpty | xmlSecTransformUriTypeSameDocument;
  c.keyInfoReadCtx.retrievalMethodCtx.enabledUris =
      xmlSecTransformUriTypeEmpty | xmlSecTransformUriTypeSameDocument;
  // The key is taken from the certificate as it is: its chain is not judged.
  c.keyInfoReadCtx.flags |= XMLSEC_KEYINFO_FLAGS_X509DATA_DONT_VERIFY_CERTS;
  for (xmlSecTransformId id :
       {xmlSecTransformInclC14NId, xmlSecTransformInclC14NWithCommentsId,
        xmlSecTransformInclC14N11Id, xmlSecTransformInclC14N11WithCommentsId,
        xmlSecTransformExclC14NId, xmlSecTransformExclC14NWithCommentsId,
        xmlSecTransformEnvelopedId, xmlSecTransformXPathId, xmlSecTransformXPath2Id,
        xmlSecTransformSha1Id, xmlSecTransformSha224Id, xmlSecTransformSha256Id,
        xmlSecTransformSha384Id, xmlSecTransformSha512Id}) {
    xmlSecDSigCtxEnableReferenceTransform(&c, id);
  }
}

std::vector<xmlSecDSigReferenceCtx*> referencias(xmlSecDSigCtx& c) {
  std::vector<xmlSecDSigReferenceCtx*> r;
  for (xmlSecSize i = 0; i < xmlSecPtrListGetSize(&c.signedInfoReferences); ++i) {
    r.push_back(
        static_cast<xmlSecDSigReferenceCtx*>(xmlSecPtrListGetItem(&c.signedInfoReferences, i)));
  }
  return r;
}

// A signature over some part only would leave the invoice's figures free:
// one reference must take the whole document, by "" or by the root's id. A
// reference without a URI is the enclosing document, as the verifier takes it
// (several signing tools write it so).
bool abarcaElDocumento(xmlDoc* doc, xmlSecDSigCtx& c) {
  for (auto* ref : referencias(c)) {
    const char* uri = reinterpret_cast<const char*>(ref->uri);
    if (uri == nullptr || uri[0] == '\0' || std::strcmp(uri, "#xpointer(/)") == 0) return true;
    if (uri[0] != '#') continue;
    xmlAttr* id = xmlGetID(doc, reinterpret_cast<const xmlChar*>(uri + 1));
    if (id != nullptr && id->parent == xmlDocGetRootElement(doc)) return true;
  }
  return false;
}

Estado comprobarUna(xmlDoc* doc, xmlNode* nodo) {
  std::unique_ptr<xmlSecKeysMngr, LiberarGestor> gestor(xmlSecKeysMngrCreate());
  if (!gestor || xmlSecCryptoAppDefaultKeysMngrInit(gestor.get()) < 0) {
    return Falla("no se pudo preparar la comprobación de la firma de la factura electrónica");
  }
  std::unique_ptr<xmlSecDSigCtx, LiberarCtx> ctx(xmlSecDSigCtxCreate(gestor.get()));
  if (!ctx)
    return Falla("no se pudo preparar la comprobación de la firma de la factura electrónica");
  limitar(*ctx);
  if (xmlSecDSigCtxVerify(ctx.get(), nodo) < 0) return Falla(kDanada);
  if (ctx->status != xmlSecDSigStatusSucceeded) {
    for (auto* ref : referencias(*ctx)) {
      if (ref->status != xmlSecDSigStatusSucceeded) {
        return Falla(std::string(kNoCorresponde) + ": se cambió después de firmarse");
      }
    }
    return Falla(std::string(kNoCorresponde) +
                 ": el valor de la firma no se verifica con la clave de su certificado");
  }
  if (!abarcaElDocumento(doc, *ctx)) {
    return Falla("la firma de la factura electrónica no abarca el documento entero");
  }
  return {};
}

}  // namespace

Estado Comprobar(std::string_view xml) {
  if (!iniciar()) return Falla("no se pudo iniciar la comprobación de firmas electrónicas");
  if (xml.size() > INT_MAX) return Falla(kDanada);
  // No entity is substituted, no DTD loaded and nothing fetched.
  const int opciones = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
  Doc doc(xmlReadMemory(xml.data(), static_cast<int>(xml.size()), nullptr, nullptr, opciones));
  if (!doc) return Falla(std::string(kDanada) + ": el XML no se puede leer");
  if (doc->intSubset != nullptr) {
    return Falla("el XML declara un DOCTYPE; por seguridad no se leen XML con entidades");
  }
  xmlNode* raiz = xmlDocGetRootElement(doc.get());
  std::vector<xmlNode*> firmas;
  for (xmlNode* n = raiz ? raiz->children : nullptr; n != nullptr; n = n->next) {
    if (n->type == XML_ELEMENT_NODE && xmlSecCheckNodeName(n, xmlSecNodeSignature, xmlSecDSigNs)) {
      firmas.push_back(n);
    }
  }
  if (firmas.empty()) return {};
  // References such as "#Firma-1-Propiedades" name an Id attribute, which
  // the parser does not know as an id without a schema.
  const xmlChar* ids[] = {BAD_CAST "Id", BAD_CAST "ID", BAD_CAST "id", nullptr};
  xmlSecAddIDs(doc.get(), raiz, ids);
  for (xmlNode* f : firmas) {
    if (auto e = comprobarUna(doc.get(), f); !e) return e;
  }
  logx::Info(
      "firma de la factura electrónica comprobada: el contenido es el firmado (no se juzga "
      "la confianza en el certificado)");
  return {};
}

}  // namespace lecturnia::firma
