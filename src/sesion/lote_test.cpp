#include "sesion/lote.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace lecturnia::lote {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(LoteClave, IgualesYDistintas) {
  std::vector<extract::Campo> total = {{"Total", "Total", "monto"}};
  std::vector<extract::Campo> dos = {{"A", "a", "texto"}, {"B", "b", "fecha"}};
  std::vector<extract::Campo> dos_al_reves = {dos[1], dos[0]};
  auto k = Clave("C:\\Facturas\\", false, "spa", "generico", total);
  // SHA-1 of "1|c:\facturas|false|spa|generico|Total=Total/monto", first 16 digits.
  EXPECT_EQ(k, "c4f9a3a8cb962f8a");
  EXPECT_EQ(k.size(), 16u);
  EXPECT_EQ(Clave("c:/facturas", false, "spa", "generico", total), k);
  EXPECT_EQ(Clave("C:\\FACTURAS\\.\\x\\..", false, "spa", "generico", total), k);
  EXPECT_EQ(Clave("/home/ana//Docs/", false, "spa", "generico", {}),
            Clave("/home/ana/docs", false, "spa", "generico", {}));
  EXPECT_NE(Clave("c:/facturas", true, "spa", "generico", total), k);
  EXPECT_NE(Clave("c:/facturas", false, "eng", "generico", total), k);
  EXPECT_NE(Clave("c:/facturas", false, "spa", "facturas", total), k);
  EXPECT_NE(Clave("/d", false, "spa", "generico", dos),
            Clave("/d", false, "spa", "generico", dos_al_reves));
}

class Lote : public ::testing::Test {
 protected:
  void SetUp() override {
    raiz_ = fs::temp_directory_path() /
            ("lecturnia-lote-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(raiz_);
    fs::create_directories(raiz_ / "docs");
    dir_ = (raiz_ / "p-0123456789abcdef").string();
  }
  void TearDown() override { fs::remove_all(raiz_); }

  // A document file and its one page image; the result as the pipeline gives it.
  // A batch "k" that read `docs` and ran to its end.
  void LoteTerminado(std::initializer_list<const pipeline::ResultadoDocumento*> docs) {
    auto ap = Abrir(dir_, "k");
    ASSERT_TRUE(ap.has_value());
    for (const auto* r : docs) ASSERT_TRUE(ap->punto->Guardar(*r));
    ASSERT_TRUE(ap->punto->Terminar());
  }
  pipeline::ResultadoDocumento Documento(const std::string& nombre) {
    auto doc = raiz_ / "docs" / (nombre + ".pdf");
    std::ofstream(doc) << "pdf " << nombre;
    fs::create_directories(dir_);
    auto pag = fs::path(dir_) / (nombre + "-1.png");
    std::ofstream(pag) << "png";
    pipeline::ResultadoDocumento r;
    r.Documento.RutaOriginal = doc.string();
    r.Paginas = {pag.string()};
    r.Campos["Total"] = {"12,50", 91.5, false};
    r.TextoCompleto = "Total 12,50";
    motor::Word w;
    w.Text = "Total";
    w.Conf = 91.5;
    w.Line = 1;
    r.Palabras = {w};
    r.Angulos = {0};
    return r;
  }

  std::vector<std::string> Lineas() {
    std::ifstream f(fs::path(dir_) / "lote.jsonl");
    std::vector<std::string> r;
    for (std::string l; std::getline(f, l);) r.push_back(l);
    return r;
  }

  fs::path raiz_;
  std::string dir_;
};

TEST_F(Lote, ReanudaSoloLoReaprovechable) {
  auto a = Documento("a"), b = Documento("b"), c = Documento("c"), d = Documento("d"),
       e = Documento("e");
  e.Error = Error("no se pudo leer");
  auto sin_paginas = Documento("f");
  sin_paginas.Paginas.clear();
  {
    auto ap = Abrir(dir_, "k1");
    ASSERT_TRUE(ap.has_value()) << ap.error().Texto();
    EXPECT_TRUE(ap->reutilizables.empty());
    for (auto* r : {&d, &c, &b, &a, &e, &sin_paginas}) ASSERT_TRUE(ap->punto->Guardar(*r));
    ap->punto->Cerrar();
  }
  std::this_thread::sleep_for(20ms);
  std::ofstream(b.Documento.RutaOriginal, std::ios::app);  // touched: new mtime
  fs::last_write_time(b.Documento.RutaOriginal, fs::file_time_type::clock::now());
  fs::remove(c.Paginas[0]);  // its page image is gone

  auto ap = Abrir(dir_, "k1");
  ASSERT_TRUE(ap.has_value());
  ASSERT_EQ(ap->reutilizables.size(), 2u);
  const auto& ra = ap->reutilizables.at(a.Documento.RutaOriginal);
  EXPECT_EQ(ra.Paginas, a.Paginas);
  EXPECT_EQ(ra.Campos, a.Campos);
  EXPECT_EQ(ra.TextoCompleto, a.TextoCompleto);
  EXPECT_EQ(ra.Palabras, a.Palabras);
  EXPECT_EQ(ra.Angulos, a.Angulos);
  EXPECT_TRUE(ap->reutilizables.contains(d.Documento.RutaOriginal));
  // Rewritten: the header and the reused records in path order.
  auto l = Lineas();
  ASSERT_EQ(l.size(), 3u);
  EXPECT_EQ(l[0], R"({"v":1,"clave":"k1"})");
  EXPECT_NE(l[1].find("a.pdf"), std::string::npos);
  EXPECT_NE(l[2].find("d.pdf"), std::string::npos);
  EXPECT_TRUE(l[1].starts_with(R"({"ruta":)"));
  EXPECT_NE(l[1].find(R"("campos":{"Total":{"Valor":"12,50","Confianza":91.5,"Dudoso":false}})"),
            std::string::npos);
  EXPECT_NE(l[1].find(R"("palabras":[{"Text":"Total","Left":0,)"), std::string::npos);
  EXPECT_EQ(l[1].find("error"), std::string::npos);

  // A second start without progress keeps the same records.
  ap->punto->Cerrar();
  ASSERT_TRUE(Abrir(dir_, "k1").has_value());
  EXPECT_EQ(Lineas(), l);
  // Another key reuses nothing.
  auto otra = Abrir(dir_, "k2");
  ASSERT_TRUE(otra.has_value());
  EXPECT_TRUE(otra->reutilizables.empty());
  EXPECT_EQ(Lineas().size(), 1u);
}

// A resumed batch shows the grade the document was read with, and reads again
// a document one of whose pages failed.
TEST_F(Lote, ReanudadoConservaLaCalidadYReintentaPaginasFallidas) {
  auto a = Documento("a"), b = Documento("b");
  a.Calidad.Nivel = "dudosa";
  a.Calidad.Motivos = {"confianza media baja (52%)"};
  a.PaginasSinLectura = {2};
  b.PaginasFallidas = {1};
  {
    auto ap = Abrir(dir_, "k");
    ASSERT_TRUE(ap->punto->Guardar(a));
    ASSERT_TRUE(ap->punto->Guardar(b));
  }
  auto ap = Abrir(dir_, "k");
  ASSERT_TRUE(ap.has_value());
  ASSERT_EQ(ap->reutilizables.size(), 1u);
  const auto& ra = ap->reutilizables.at(a.Documento.RutaOriginal);
  EXPECT_EQ(ra.Calidad.Nivel, "dudosa");
  EXPECT_EQ(ra.Calidad.Motivos, a.Calidad.Motivos);
  EXPECT_EQ(ra.PaginasSinLectura, std::vector<int>{2});
}

// The journal holds the documents' text: no other user may read it.
TEST_F(Lote, DiarioPrivado) {
  {
    auto ap = Abrir(dir_, "k");
    ASSERT_TRUE(ap.has_value());
    ASSERT_TRUE(ap->punto->Terminar());
  }
  EXPECT_EQ(fs::status(dir_).permissions() & fs::perms::all, fs::perms(0700));
  for (const char* f : {"lote.jsonl", "completo"}) {
    SCOPED_TRACE(f);
    EXPECT_EQ(fs::status(fs::path(dir_) / f).permissions() & fs::perms::all, fs::perms(0600));
  }
}

TEST_F(Lote, LineaCortadaSeIgnora) {
  auto a = Documento("a"), b = Documento("b");
  {
    auto ap = Abrir(dir_, "k");
    ASSERT_TRUE(ap->punto->Guardar(a));
    ASSERT_TRUE(ap->punto->Guardar(b));
  }
  // A crash tore the last line.
  auto ruta = fs::path(dir_) / "lote.jsonl";
  auto tam = fs::file_size(ruta);
  fs::resize_file(ruta, tam - 30);
  auto ap = Abrir(dir_, "k");
  ASSERT_TRUE(ap.has_value());
  EXPECT_EQ(ap->reutilizables.size(), 1u);
  EXPECT_TRUE(ap->reutilizables.contains(a.Documento.RutaOriginal));
}

TEST_F(Lote, MarcaCompleto) {
  auto a = Documento("a");
  {
    auto ap = Abrir(dir_, "k");
    ASSERT_TRUE(ap->punto->Guardar(a));
    ap->punto->Cerrar();
    ap->punto->Cerrar();  // twice: nothing happens
    EXPECT_FALSE(ap->punto->Guardar(a).has_value());
    ASSERT_TRUE(ap->punto->Terminar());  // after Cerrar it still writes the marker
  }
  EXPECT_TRUE(fs::exists(fs::path(dir_) / "completo"));
  EXPECT_EQ(fs::file_size(fs::path(dir_) / "completo"), 0u);
  // A finished batch is read afresh, and is unfinished again until it ends.
  auto ap = Abrir(dir_, "k");
  ASSERT_TRUE(ap.has_value());
  EXPECT_TRUE(ap->reutilizables.empty());
  EXPECT_FALSE(fs::exists(fs::path(dir_) / "completo"));
}

TEST_F(Lote, DiariosDanados) {
  fs::create_directories(dir_);
  for (std::string contenido : {"", "no es json\n",
                                R"({"v":2,"clave":"k"})"
                                "\n",
                                R"({"v":1,"clave":1})"
                                "\n"}) {
    std::ofstream(fs::path(dir_) / "lote.jsonl") << contenido;
    auto ap = Abrir(dir_, "k");
    ASSERT_TRUE(ap.has_value()) << contenido;
    EXPECT_TRUE(ap->reutilizables.empty());
  }
  // A folder that cannot be made is an error.
  std::ofstream(raiz_ / "fichero") << "x";
  EXPECT_FALSE(Abrir((raiz_ / "fichero" / "p-x").string(), "k").has_value());
}

// A record whose whole numbers are floats or do not fit is damaged: its
// document is read again, the others are kept.
TEST_F(Lote, NumerosQueNoCabenDananSoloSuRegistro) {
  auto a = Documento("a"), b = Documento("b"), c = Documento("c");
  {
    auto ap = Abrir(dir_, "k");
    for (const auto* r : {&a, &b, &c}) ASSERT_TRUE(ap->punto->Guardar(*r));
  }
  auto lineas = Lineas();
  ASSERT_EQ(lineas.size(), 4u);
  const std::pair<const char*, const char*> cambios[] = {
      {"\"Line\":1", "\"Line\":6.6e71"},
      {"\"angulos\"", "\"paginasFallidas\":[3e12],\"angulos\""},
  };
  std::ofstream f(fs::path(dir_) / "lote.jsonl", std::ios::trunc);
  f << lineas[0] << '\n' << lineas[1] << '\n';
  for (size_t i = 0; i < 2; ++i) {
    std::string l = lineas[2 + i];
    auto p = l.find(cambios[i].first);
    ASSERT_NE(p, std::string::npos) << l;
    f << l.replace(p, std::string_view(cambios[i].first).size(), cambios[i].second) << '\n';
  }
  f.close();
  auto ap = Abrir(dir_, "k");
  ASSERT_TRUE(ap.has_value());
  EXPECT_EQ(ap->reutilizables.size(), 1u);
  EXPECT_TRUE(ap->reutilizables.contains(a.Documento.RutaOriginal));
}

// Corrections journaled after the run: the last record of a field wins, a
// withdrawn one is gone, a changed document loses its own, and all of them
// outlive a finished batch and its reopening.
TEST_F(Lote, CorreccionesDelDiario) {
  auto a = Documento("a");
  auto b = Documento("b");
  auto c = Documento("c");
  LoteTerminado({&a, &b, &c});
  const std::string ra = a.Documento.RutaOriginal, rb = b.Documento.RutaOriginal,
                    rc = c.Documento.RutaOriginal;
  struct Paso {
    std::string ruta, campo;
    std::optional<std::string> valor;
  };
  const std::vector<Paso> pasos = {
      {ra, "Total", "13,00"}, {ra, "Total", "14,00"},       // the last one wins
      {ra, "Fecha", ""},                                    // cleared by the user
      {rb, "Total", "1,00"},  {rb, "Total", std::nullopt},  // withdrawn
      {rc, "Total", "9,99"},
  };
  for (const auto& p : pasos) ASSERT_TRUE(AnotarCorreccion(dir_, p.ruta, p.campo, p.valor));
  // Kept for the next run of the program, and not as a finished batch.
  EXPECT_FALSE(fs::exists(fs::path(dir_) / "completo"));
  EXPECT_TRUE(fs::exists(fs::path(dir_) / "revisado"));
  std::this_thread::sleep_for(10ms);
  std::ofstream(rc, std::ios::app) << " cambiado";

  const correcciones::DelLote esperadas = {{ra, {{"Total", "14,00"}, {"Fecha", ""}}}};
  auto leido = Leer(dir_, "k");
  ASSERT_TRUE(leido.has_value());
  EXPECT_EQ(leido->correcciones, esperadas);
  EXPECT_EQ(leido->documentos.size(), 2u);  // c changed on disk
  EXPECT_EQ(leido->documentos.at(ra).Campos.at("Total").Valor, "12,50");
  EXPECT_FALSE(Leer(dir_, "otra").has_value());

  // Processing the batch again reads every document anew and keeps the corrections,
  // compacted into the new journal.
  {
    auto ap = Abrir(dir_, "k");
    ASSERT_TRUE(ap.has_value());
    EXPECT_TRUE(ap->reutilizables.empty());
    EXPECT_EQ(ap->correcciones, esperadas);
    EXPECT_FALSE(fs::exists(fs::path(dir_) / "revisado"));
  }
  EXPECT_EQ(Lineas().size(), 3u);  // header and two corrections
  EXPECT_EQ(Abrir(dir_, "k")->correcciones, esperadas);
}

// Reviewed marks: the last one of a document wins, a changed document loses
// its own; and a kept batch is only let go while it holds none of the user's work.
TEST_F(Lote, RevisadosYLotesConservados) {
  auto a = Documento("a");
  auto b = Documento("b");
  auto c = Documento("c");
  LoteTerminado({&a, &b, &c});
  const fs::path dir(dir_);
  auto marcador = [&] {
    return std::string(fs::exists(dir / "completo") ? "completo" : "") +
           (fs::exists(dir / "revisado") ? "revisado" : "");
  };
  ASSERT_TRUE(Conservar(dir_));
  EXPECT_EQ(marcador(), "revisado");
  ASSERT_TRUE(Liberar(dir_));
  EXPECT_EQ(marcador(), "completo");

  const std::string ra = a.Documento.RutaOriginal, rb = b.Documento.RutaOriginal,
                    rc = c.Documento.RutaOriginal;
  for (const auto& [ruta, revisado] :
       std::vector<std::pair<std::string, bool>>{{ra, true}, {rb, true}, {rb, false}, {rc, true}}) {
    ASSERT_TRUE(AnotarRevisado(dir_, ruta, revisado));
  }
  EXPECT_EQ(marcador(), "revisado");
  std::this_thread::sleep_for(10ms);
  std::ofstream(rc, std::ios::app) << " cambiado";
  EXPECT_EQ(Leer(dir_, "k")->revisados, std::set<std::string>{ra});
  // A mark in force keeps the batch.
  ASSERT_TRUE(Liberar(dir_));
  EXPECT_EQ(marcador(), "revisado");
  // Processing the batch again keeps the mark, compacted into the new journal.
  EXPECT_EQ(Abrir(dir_, "k")->revisados, std::set<std::string>{ra});
  EXPECT_EQ(Lineas().size(), 2u);
  ASSERT_TRUE(AnotarRevisado(dir_, ra, false));
  EXPECT_TRUE(Leer(dir_, "k")->revisados.empty());
  // A batch that is not finished has no marker to change.
  ASSERT_TRUE(Liberar(dir_));
  ASSERT_TRUE(Conservar(dir_));
  EXPECT_EQ(marcador(), "");
}

TEST_F(Lote, CorreccionSinDiarioFalla) {
  EXPECT_FALSE(AnotarCorreccion(dir_, "/x.pdf", "Total", "1,00").has_value());
  EXPECT_FALSE(AnotarRevisado(dir_, "/x.pdf", true).has_value());
}

}  // namespace
}  // namespace lecturnia::lote
